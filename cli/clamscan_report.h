// The detections in what clamscan and clamdscan print with -i (and
// --no-summary): "PATH: NAME FOUND", one a line. Their output writes a path
// as it is, so a path that holds a newline takes several lines, and nothing
// in the text tells such a path from two detections. The reading:
//
// - A line that does not end in " FOUND" after a ": " cannot end a
//   detection: it is the start of a path that holds a newline, and is joined
//   with the lines after it up to one that does. (The loop people write by
//   hand takes it for a path of its own, or quarantines the innocent file
//   that the rest of the path names, "./line.bin".)
// - A line that does end so ends a detection: PATH is the text before its
//   last ": ", NAME what lies between that and " FOUND".
// - Two detections that follow each other could also be one path with a
//   newline in it ("x: Y FOUND\nz.bin"). The file system decides: when the
//   joined path names a file, and the detection's own path names one too,
//   the lines cannot be read, and none of their paths is taken; when only
//   the joined one does, it is the path.
// - A detection whose path names nothing was perhaps the start of such a
//   path whose file is gone, so the detection after it is not taken either.
// - " ERROR" lines (a file the scanner could not read) and anything else
//   that cannot end a detection are reported, never taken as paths.
//
// What stays out of reach of any reading: a user who can make names in a
// scanned folder can make a file whose name holds a newline and lines that
// look like detections, and remove it, and make the first path, between the
// scan and this reading; its lines then read as detections of other files.
// Where users are not trusted, hand keslet the exact path instead: clamd's
// VirusEvent (quarantine --from-env), or NUL-separated names (--files-from
// -0).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace keslet::cli {

struct Detection {
  std::string path;
  std::string name;  // the scanner's detection name
  size_t line = 0;   // of its last line, from 1
};

struct ClamscanReport {
  std::vector<Detection> detections;
  // What cannot be taken, one sentence each ("lines 3 to 4: ...").
  std::vector<std::string> refused;
  // The scanner's own reports on files it could not scan.
  std::vector<std::string> scannerErrors;
};

// Reads `text`; `exists` tells whether a path names anything now (without
// following a link at its end).
ClamscanReport ReadClamscanReport(std::string_view text, const std::function<bool(const std::string&)>& exists);

}  // namespace keslet::cli
