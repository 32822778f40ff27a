// ArgvVector holds a program name and the given elements as a writable
// argument vector, the way main() receives it. It owns the strings; the
// pointers stay valid while the object lives. One thread.
#pragma once

#include <string>
#include <vector>

class ArgvVector {
 public:
  explicit ArgvVector(const std::vector<std::string>& _elements) : strings_{"prog"} {
    strings_.insert(strings_.end(), _elements.begin(), _elements.end());
    for (std::string& text : strings_) pointers_.push_back(text.data());
    pointers_.push_back(nullptr);
  }
  ArgvVector(const ArgvVector&) = delete;
  ArgvVector& operator=(const ArgvVector&) = delete;

  int argc() const { return static_cast<int>(strings_.size()); }
  char** argv() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};
