#include "keychain_store.h"

#include <qt6keychain/keychain.h>
#include <QCoreApplication>
#include <QTimer>

#include "pending.h"

namespace runner {

namespace {

// The keychain status numbers the UI program knows, from QtKeychain's errors.
int statusOf(QKeychain::Error error) {
  switch (error) {
    case QKeychain::AccessDenied:
      return kKeychainLocked;
    case QKeychain::NoBackendAvailable:
      return kKeychainNotAvailable;
    case QKeychain::AccessDeniedByUser:
      return -128;  // the user cancelled
    case QKeychain::EntryNotFound:
      return -25300;  // no such item
    default:
      return -26276;  // internal failure of the store
  }
}

// Runs a job to its end and answers its error.
QCoro::Task<QKeychain::Error> finish(QKeychain::Job* job) {
  Pending<QKeychain::Error> done;
  // Resumed on a turn of its own: the job is still emitting when it finishes.
  QObject::connect(job, &QKeychain::Job::finished, job, [done](QKeychain::Job* j) {
    QTimer::singleShot(0, qApp, [done, error = j->error()] { done.resolve(error); });
  });
  job->start();
  co_return co_await done;
}

StoreError failure(QKeychain::Job& job) {
  return {statusOf(job.error()), job.errorString()};
}

}  // namespace

KeychainStore::KeychainStore(QString service, QString account)
    : service_(std::move(service)), account_(std::move(account)) {}

QCoro::Task<tl::expected<std::optional<QString>, StoreError>> KeychainStore::read() {
  QKeychain::ReadPasswordJob job(service_);
  job.setAutoDelete(false);
  job.setKey(account_);
  const QKeychain::Error error = co_await finish(&job);
  if (error == QKeychain::EntryNotFound) co_return std::optional<QString>();
  if (error != QKeychain::NoError) co_return tl::unexpected(failure(job));
  co_return std::optional<QString>(job.textData());
}

QCoro::Task<tl::expected<void, StoreError>> KeychainStore::write(QString token) {
  QKeychain::WritePasswordJob job(service_);
  job.setAutoDelete(false);
  job.setKey(account_);
  job.setTextData(token);
  if (co_await finish(&job) != QKeychain::NoError) co_return tl::unexpected(failure(job));
  co_return tl::expected<void, StoreError>{};
}

QCoro::Task<tl::expected<void, StoreError>> KeychainStore::clear() {
  QKeychain::DeletePasswordJob job(service_);
  job.setAutoDelete(false);
  job.setKey(account_);
  const QKeychain::Error error = co_await finish(&job);
  if (error != QKeychain::NoError && error != QKeychain::EntryNotFound)
    co_return tl::unexpected(failure(job));
  co_return tl::expected<void, StoreError>{};
}

}  // namespace runner
