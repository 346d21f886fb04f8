#pragma once

// The machine-readable result line every benchmark prints beside its own
// output, one per figure; bench/run collects them into one table:
//
//   BENCH|<figure>|<tovik>|<reference>|<ratio>|<target>|<met>
//
// Texts are as the table shows them ("1.234 s", "virsh 0.052 s"); "-" for a
// column that does not apply; met is "yes", "no" or "-".

#include <cstdio>
#include <string>

namespace tovik::bench {

// A number with its unit: Quantity(1.23456, "s") gives "1.235 s".
inline std::string Quantity(double value, const char* unit, int decimals = 3) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
  return text;
}

inline std::string Ratio(double numerator, double denominator) {
  if (denominator == 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", numerator / denominator);
  return text;
}

inline const char* Met(bool met) { return met ? "yes" : "no"; }

inline void PrintBenchLine(const std::string& figure, const std::string& tovik, const std::string& reference,
                           const std::string& ratio, const std::string& target, const std::string& met) {
  std::printf("BENCH|%s|%s|%s|%s|%s|%s\n", figure.c_str(), tovik.c_str(), reference.c_str(), ratio.c_str(),
              target.c_str(), met.c_str());
}

}  // namespace tovik::bench
