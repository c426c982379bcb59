/*
 * The saved values are captured by default member initialisers, which run before the constructor
 * body changes anything. Copying is deleted, so lang() depends on C++17 guaranteed copy elision to
 * hand back a guard.
 */
#pragma once
// Sets the locale variables for one test and restores them afterwards.

#include <cstdlib>
#include <optional>
#include <string>

namespace miraxo::test {

class LocaleEnv {
 public:
  // nullptr leaves the variable unset.
  LocaleEnv(const char* lcAll, const char* lcMessages, const char* lang) {
    set("LC_ALL", lcAll);
    set("LC_MESSAGES", lcMessages);
    set("LANG", lang);
  }
  // A variable that was unset before the guard is unset again, not set to an empty string.
  ~LocaleEnv() {
    restore("LC_ALL", _savedLcAll);
    restore("LC_MESSAGES", _savedLcMessages);
    restore("LANG", _savedLang);
  }
  // A copy would restore the same variables a second time, possibly after another guard had
  // changed them.
  LocaleEnv(const LocaleEnv&) = delete;
  LocaleEnv& operator=(const LocaleEnv&) = delete;

  // Only LANG set to `lang`.
  static LocaleEnv lang(const char* lang) { return {nullptr, nullptr, lang}; }

 private:
  static std::optional<std::string> read(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
  // setenv is called with overwrite set to 1, so an existing value is replaced.
  static void set(const char* name, const char* value) {
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  static void restore(const char* name, const std::optional<std::string>& value) {
    set(name, value ? value->c_str() : nullptr);
  }

  std::optional<std::string> _savedLcAll = read("LC_ALL");
  std::optional<std::string> _savedLcMessages = read("LC_MESSAGES");
  std::optional<std::string> _savedLang = read("LANG");
};

}  // namespace miraxo::test
