// YNoncopyable: derive from it (publicly) to make a class non-copyable.
#pragma once

class YNoncopyable {
 protected:
  YNoncopyable() = default;
  ~YNoncopyable() = default;

 private:
  YNoncopyable(const YNoncopyable&) = delete;
  YNoncopyable& operator=(const YNoncopyable&) = delete;
};
