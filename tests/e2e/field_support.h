// What the tests of the field's forms share: EDF files built from their
// parts, and the field's readers (MNE-Python, pandas) run on what annfile
// writes. Without them a test says it was skipped; in CI (CI set) it fails.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "run.h"

// An EDF file's parts; build_edf lays them out. Each record holds, signal
// after signal, the bytes given (annotation signals), padded with zeros.
struct edf_spec {
  std::string version = "0", patient = "X X X X", recording = "Startdate X X X X";
  std::string date = "01.01.85", time = "00.00.00", reserved = "EDF+C";
  std::string records;  // the header's count; empty: as many as `data` holds
  std::string duration = "1";
  std::string header_bytes;  // empty: 256 x (1 + signals)
  std::vector<std::pair<std::string, int>> signals = {{"EDF Annotations", 30}};
  std::vector<std::vector<std::string>> data;  // per record, per signal
};

inline std::string edf_field(const std::string& s, size_t width) {
  std::string f = s.substr(0, width);
  f.resize(width, ' ');
  return f;
}

inline std::string build_edf(const edf_spec& e) {
  size_t n = e.signals.size();
  std::string h =
      edf_field(e.version, 8) + edf_field(e.patient, 80) + edf_field(e.recording, 80) +
      edf_field(e.date, 8) + edf_field(e.time, 8) +
      edf_field(e.header_bytes.empty() ? std::to_string(256 * (1 + n)) : e.header_bytes, 8) +
      edf_field(e.reserved, 44) +
      edf_field(e.records.empty() ? std::to_string(e.data.size()) : e.records, 8) +
      edf_field(e.duration, 8) + edf_field(std::to_string(n), 4);
  auto each = [&](auto value, size_t width) {
    for (const auto& s : e.signals) h += edf_field(value(s), width);
  };
  each([](const auto& s) { return s.first; }, 16);
  each([](const auto&) { return std::string(); }, 80);
  each([](const auto&) { return std::string("uV"); }, 8);
  each([](const auto&) { return std::string("-1"); }, 8);
  each([](const auto&) { return std::string("1"); }, 8);
  each([](const auto&) { return std::string("-32768"); }, 8);
  each([](const auto&) { return std::string("32767"); }, 8);
  each([](const auto&) { return std::string(); }, 80);
  each([](const auto& s) { return std::to_string(s.second); }, 8);
  each([](const auto&) { return std::string(); }, 32);
  for (const auto& record : e.data)
    for (size_t s = 0; s < n; s++) {
      std::string bytes = s < record.size() ? record[s] : "";
      bytes.resize(2 * (size_t)e.signals[s].second, '\0');
      h += bytes;
    }
  return h;
}

// A TAL: onset, an optional duration, texts.
inline std::string tal(const std::string& onset, const std::vector<std::string>& texts,
                       const std::string& duration = "") {
  std::string t = onset + (duration.empty() ? "" : "\x15" + duration) + "\x14";
  for (const std::string& x : texts) t += x + "\x14";
  return t + std::string(1, '\0');
}

// The Python that imports `module` (Debian's, or the one CMake found); ""
// when none does, after a skip or, in CI, a failure.
inline std::string find_python_with(const std::string& module, const std::string& dir) {
  std::vector<std::string> pythons = {"/usr/bin/python3"};
#ifdef PYTHON3_BIN
  pythons.push_back(PYTHON3_BIN);
#endif
  for (const std::string& python : pythons)
    if (file_exists(python) && run_program({python, "-c", "import " + module}, "", dir).status == 0)
      return python;
  if (getenv("CI")) ADD_FAILURE() << "python3-" << module << " is not installed, and CI needs it";
  return "";
}

// What MNE-Python's read_annotations makes of an EDF+ file in dir: a line
// "onset TAB duration TAB description" each, seconds to the nanosecond, in
// that order (equal onsets it orders in a way of its own).
inline std::string mne_annotations(const std::string& python, const std::string& dir,
                                   const std::string& file) {
  const std::string script =
      "import sys, mne\n"
      "def s(x):\n"
      "    t = '%.9f' % x\n"
      "    return t.rstrip('0').rstrip('.') if '.' in t else t\n"
      "a = mne.read_annotations(sys.argv[1])\n"
      "for o, d, t in sorted(zip(a.onset, a.duration, a.description)):\n"
      "    sys.stdout.buffer.write((s(o) + '\\t' + s(d) + '\\t' + t + '\\n').encode())\n";
  run_result r = run_program({python, "-c", script, file}, "", dir);
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}
