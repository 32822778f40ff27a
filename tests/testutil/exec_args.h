// The argument and environment arrays execve takes, over strings the caller
// keeps alive until the exec. For the thread that is about to fork and exec.
#pragma once

#include <string>
#include <vector>

namespace testutil {

// A null-terminated pointer array over strings that outlive it.
inline std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

}  // namespace testutil
