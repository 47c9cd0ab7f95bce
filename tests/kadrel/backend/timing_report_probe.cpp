// Prints a timing report in both JSON forms, compact first, for a JSON parser outside C++.

#include <iostream>

#include "quvane/kadrel_front/device_constants.hpp"
#include "quvane/kadrel_backend/timing_report.hpp"

int main() {
  using quvane::kadrel::TimingReport;
  const auto constants = quvane::kadrel::getDeviceConstants(1);
  TimingReport report{constants};
  const TimingReport::Element elements[] = {
      {1, 3, "", "main", 1},
      {2, 1, "a/2 == \"x\" \\ y", "if", 2},
      {3, 5, "line\nnext\x01\x1f\t\b\f\r", "\xC2\xB5s", -1},
      {4, 4, "}", "main", 7},
  };
  for (const auto& e : elements) {
    report.addElement(e);
  }
  const quvane::kadrel::Delay delays[] = {{2, 0, 0}, {2, 5, 1}, {2, 0, 2}};
  for (int i = 0; i < 3; ++i) {
    report.openLink(elements[i], "to " + std::to_string(i + 2), 0);
    report.closeLink(elements[i + 1], 0);
    report.addDelay(elements[i].id, elements[i + 1].id, delays[i]);
  }
  report.openLink(elements[3], "back", 1);
  report.closeLink(elements[0], 0);
  std::cout << report.toJsonCompact() << '\n' << report.toJsonPretty();
  return 0;
}
