// The window's registry of shared objects, found by their type and a tag
// (the empty tag for the one object of a type). Pages register what the
// window's other pages must find; the registry lives as long as the window.
#pragma once

#include <QString>
#include <map>
#include <memory>
#include <typeindex>
#include <utility>

namespace app::models {

class DependencyContainer {
 public:
  // Replaces what was registered under the same type and tag.
  template <class T>
  T& put(std::shared_ptr<T> object, const QString& tag = {}) {
    T& ref = *object;
    m_entries[{std::type_index(typeid(T)), tag}] = std::move(object);
    return ref;
  }

  // None when nothing is registered.
  template <class T>
  T* find(const QString& tag = {}) const {
    auto it = m_entries.find({std::type_index(typeid(T)), tag});
    return it == m_entries.end() ? nullptr : static_cast<T*>(it->second.get());
  }

  template <class T>
  bool remove(const QString& tag = {}) {
    return m_entries.erase({std::type_index(typeid(T)), tag}) > 0;
  }

 private:
  std::map<std::pair<std::type_index, QString>, std::shared_ptr<void>> m_entries;
};

}  // namespace app::models
