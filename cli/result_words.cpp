/*
 * Turns a library result code into text for people. One constant table pairs each known code with
 * its constant's spelling and a plain phrase, and a single lookup serves both the name and the
 * words. The full description is built from those two, so a new table row reaches all three
 * functions at once. A code without a row still gives usable text, never an empty string.
 */
#include "cli/result_words.h"

namespace keslet::cli {
namespace {

struct ResultText {
  ResultCode code;
  // Typed by hand as a literal, so it has to be changed together with the constant in `code`.
  const char* name;
  // A lower-case phrase with no full stop, because callers put it after a colon or before a
  // parenthesis.
  const char* words;
};

// Row order carries no meaning, but with two rows for one code the first would win.
constexpr ResultText kResults[] = {
    {KESLET_ERROR_SUCCESS, "KESLET_ERROR_SUCCESS", "done"},
    {KESLET_ERROR_SOURCE_NOT_FOUND, "KESLET_ERROR_SOURCE_NOT_FOUND",
     "the file does not exist, is a directory or is encrypted"},
    {KESLET_ERROR_NOT_ENOUGH_SPACE, "KESLET_ERROR_NOT_ENOUGH_SPACE",
     "there is not enough free space"},
    {KESLET_ERROR_DEST_PATH_TO_BIG, "KESLET_ERROR_DEST_PATH_TO_BIG", "the path is too long"},
    {KESLET_ERROR_CANNOT_WRITE_DESTINATION, "KESLET_ERROR_CANNOT_WRITE_DESTINATION",
     "the destination cannot be written"},
    {KESLET_ERROR_CANNOT_SAVE_XML, "KESLET_ERROR_CANNOT_SAVE_XML",
     "the entry descriptor cannot be written"},
    {KESLET_ERROR_CANNOT_READ_SOURCE, "KESLET_ERROR_CANNOT_READ_SOURCE",
     "the file cannot be read"},
    {KESLET_ERROR_XML_NO_FILE_ENTRIES, "KESLET_ERROR_XML_NO_FILE_ENTRIES",
     "the entry holds no file"},
    {KESLET_ERROR_XML_DUPLICATE_ENTRY_NOT_FOUND, "KESLET_ERROR_XML_DUPLICATE_ENTRY_NOT_FOUND",
     "the entry holds no such file"},
    {KESLET_ERROR_CANNOT_LOAD_XML, "KESLET_ERROR_CANNOT_LOAD_XML",
     "the entry descriptor cannot be read"},
    {KESLET_ERROR_CRYPTED_MD5_MISMATCH, "KESLET_ERROR_CRYPTED_MD5_MISMATCH",
     "the data file is damaged: its digests do not match the entry"},
    {KESLET_ERROR_FILE_SIZE_MISMATCH, "KESLET_ERROR_FILE_SIZE_MISMATCH",
     "the restored file does not have the recorded size"},
    {KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS, "KESLET_ERROR_OUTPUT_FILE_ALREADY_EXISTS",
     "a file of that name exists already"},
    {KESLET_ERROR_ORIGINAL_MD5_MISMATCH, "KESLET_ERROR_ORIGINAL_MD5_MISMATCH",
     "the restored contents do not match the recorded digests"},
    {KESLET_ERROR_NEED_REBOOT, "KESLET_ERROR_NEED_REBOOT",
     "the file is in the quarantine; it is deleted at the next restart"},
    {KESLET_ERROR_NO_QUARANTINE_FOLDER, "KESLET_ERROR_NO_QUARANTINE_FOLDER",
     "no quarantine folder is configured"},
    {KESLET_ERROR_CANNOT_DELETE_SOURCE, "KESLET_ERROR_CANNOT_DELETE_SOURCE",
     "the file cannot be deleted, so it was not quarantined and stays where it is"},
};

// The pointer leads into the constant table, so it stays valid and is not to be freed; null means
// the code has no row.
const ResultText* Find(ResultCode code) {
  for (const ResultText& result : kResults) {
    if (result.code == code) return &result;
  }
  return nullptr;
}

}  // namespace

std::string ResultName(ResultCode code) {
  const ResultText* result = Find(code);
  return result != nullptr ? result->name : "result " + std::to_string(static_cast<int>(code));
}

std::string ResultWords(ResultCode code) {
  const ResultText* result = Find(code);
  return result != nullptr ? result->words : "an unknown failure";
}

// If 99 has no row, the number appears twice: "an unknown failure (result 99, 99)".
std::string DescribeResult(ResultCode code) {
  return ResultWords(code) + " (" + ResultName(code) + ", " +
         std::to_string(static_cast<int>(code)) + ")";
}

}  // namespace keslet::cli
