// The service's access to a file from stat(): the "others" bits of the file
// and of each folder of its path, given and resolved (a link is followed
// through the folders of both).
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <utility>

#include "app/dorvaneprobe/service_access.h"

namespace {

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[PATH_MAX];
  return getcwd(cwd, sizeof cwd) != nullptr ? std::string(cwd) + "/" + path : path;
}

std::string resolved(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string text(real);
  std::free(real);
  return text;
}

// The folders on an absolute path, from the root down to the file's own.
std::vector<std::string> folders(const std::string& path) {
  std::vector<std::string> list{"/"};
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    list.push_back(path.substr(0, slash));
  }
  return list;
}

}  // namespace

std::vector<std::string> serviceReadObstacles(const std::string& path) {
  std::vector<std::string> obstacles;
  std::set<std::pair<dev_t, ino_t>> seen;  // a folder met under two names counts once
  const std::string given = absolute(path);
  for (const std::string& name : {given, resolved(given)}) {
    for (const std::string& folder : folders(name)) {
      struct stat info {};
      if (stat(folder.c_str(), &info) != 0 || !seen.insert({info.st_dev, info.st_ino}).second) {
        continue;
      }
      if ((info.st_mode & S_IXOTH) == 0) {
        obstacles.push_back("others may not search the folder " + folder + " (mode " +
                            modeText(info.st_mode) +
                            "): the service's dynamic user cannot read the file, its start fails");
      }
    }
  }
  struct stat info {};
  if (stat(given.c_str(), &info) == 0 && (info.st_mode & S_IROTH) == 0) {
    obstacles.push_back("others may not read the file (mode " + modeText(info.st_mode) +
                        "): the service's dynamic user cannot read it, its start fails");
  }
  return obstacles;
}
