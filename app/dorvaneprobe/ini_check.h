// The probe's check of an INI file as the daemon would read it: the five
// settings the daemon would use (from the daemon's own reading) and every
// finding an operator should see before a restart: where reading stops (a
// malformed line, a NUL byte), keys the daemon does not read or reads in
// another way than written, values that are not numbers, do not fit in 32
// bits or lie outside what the server accepts. Pure; one call at a time
// (inih's options are process-wide).
#pragma once

#include <string>
#include <vector>

#include "app/common/service_settings.h"

struct IniFinding {
  int line;  // 1 for the first line; 0 for the file as a whole
  std::string text;
};

struct IniReport {
  DorvaneLightServerConfig settings;
  std::vector<IniFinding> findings;  // in line order; the whole file's last
};

IniReport checkIni(const std::string& content);

// The report as the probe prints it: one "key = value" line per setting in
// reading order, then one "<path>:<line>: <finding>" line per finding.
std::string formatIniReport(const IniReport& report, const std::string& path);
