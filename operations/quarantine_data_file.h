// The quarantine's data file: a name taken from the session's counter and a
// new file of that name in the quarantine folder.
#pragma once

#include "keslet.h"
#include "platform/owners.h"

namespace keslet {

struct CreatedDataFile {
  // KESLET_ERROR_SUCCESS, KESLET_ERROR_DEST_PATH_TO_BIG or
  // KESLET_ERROR_CANNOT_WRITE_DESTINATION; nothing is logged.
  ResultCode result = KESLET_ERROR_SUCCESS;
  WideString name;  // "ZRQF_<seconds>_<number>.zrq", without the folder
  WideString path;  // the folder, a backslash and the name
  UniqueHandle file;  // open for writing, unshared
};

// Takes the next number under NameCounterLock and creates the file only if
// none of that name exists; a name in use takes the next number, without
// bound. Folder and name longer than 260 characters together give
// KESLET_ERROR_DEST_PATH_TO_BIG, with the number spent. Before a successful
// KesletInit nothing is created and no number taken:
// KESLET_ERROR_CANNOT_WRITE_DESTINATION.
CreatedDataFile CreateDataFile();

}  // namespace keslet
