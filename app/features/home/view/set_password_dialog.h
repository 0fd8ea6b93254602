// The dialog that sets, replaces or removes the permanent password with which
// peers may connect to this device. The new password is checked against four
// rules, shown as chips, and rated by a three-step strength bar while it is
// typed; the core stores it.
//
// Use: `setPasswordDialog(ctx)` from the settings; the rules and the strength
// bar serve other password dialogs too.
#pragma once

#include <QString>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;

namespace app {
class WindowContext;
}

namespace app::desktop::widgets {

class ValidationRule {
 public:
  explicit ValidationRule(QString name) : name(std::move(name)) {}
  virtual ~ValidationRule() = default;
  virtual bool validate(const QString& text) const = 0;
  // Translated.
  const QString name;
};

class DigitValidationRule : public ValidationRule {
 public:
  explicit DigitValidationRule(WindowContext& ctx);
  bool validate(const QString& text) const override;
};
// Some character is an upper-case letter (taken one code point at a time).
class UppercaseValidationRule : public ValidationRule {
 public:
  explicit UppercaseValidationRule(WindowContext& ctx);
  bool validate(const QString& text) const override;
};
class LowercaseValidationRule : public ValidationRule {
 public:
  explicit LowercaseValidationRule(WindowContext& ctx);
  bool validate(const QString& text) const override;
};
// At least `count` UTF-16 code units.
class MinCharactersValidationRule : public ValidationRule {
 public:
  MinCharactersValidationRule(WindowContext& ctx, int count);
  bool validate(const QString& text) const override;

 private:
  int m_count;
};

// The dialog's rules, in order: digit, upper case, lower case, 8 characters.
std::vector<std::unique_ptr<ValidationRule>> permanentPasswordRules(WindowContext& ctx);

// A score from 0 (guessed at once) to 1.
using PasswordStrength = std::function<double(const QString&)>;
// The password-strength estimator's entropy mapped to a score: 50 bits or more
// count as 1, so the bands break at about 16.5 and 33.5 bits.
double estimatePasswordStrength(const QString& password);

// Three bars and "Weak", "Medium" or "Strong"; grey and no label while empty.
class PasswordStrengthIndicator : public QWidget {
  Q_OBJECT

 public:
  enum class Band { none, weak, medium, strong };
  static constexpr double kWeakBelow = 0.33;
  static constexpr double kMediumBelow = 0.67;
  static Band bandOf(const QString& password, double score);

  PasswordStrengthIndicator(WindowContext& ctx, PasswordStrength strength = estimatePasswordStrength,
                            QWidget* parent = nullptr);
  void setPassword(const QString& password);
  Band band() const { return m_band; }
  QString label() const;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  WindowContext& m_ctx;
  PasswordStrength m_strength;
  Band m_band = Band::none;
  QLabel* m_label;
};

// Shown on the window's dialog manager once the core has told whether a
// password is set. `notEmptyCallback` runs after a non-empty password was stored.
void setPasswordDialog(WindowContext& ctx, std::function<void()> notEmptyCallback = {},
                       PasswordStrength strength = estimatePasswordStrength);

}  // namespace app::desktop::widgets
