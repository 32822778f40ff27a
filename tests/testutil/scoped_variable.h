// Sets an environment variable of the test process while the guard lives,
// so that servers and daemons started meanwhile see it. One test thread
// owns it; nothing else may change the environment meanwhile.
#pragma once

#include <cstdlib>
#include <string>

namespace testutil {

class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    setenv(name, value.c_str(), 1);
  }
  ScopedVariable(const char* name, int value) : ScopedVariable(name, std::to_string(value)) {}
  ~ScopedVariable() { unsetenv(name_); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* name_;
};

}  // namespace testutil
