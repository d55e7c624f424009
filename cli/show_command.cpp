// keslet show: every field of one entry, the stream records of its data file
// and its non-data streams, the security record decoded.
#include <memory>
#include <vector>

#include "cli/commands.h"
#include "cli/data_file_check.h"
#include "cli/entry_text.h"
#include "cli/folder_access.h"
#include "cli/quarantine_folder.h"
#include "cli/quoted_text.h"
#include "cli/security_record.h"
#include "cli/text_format.h"
#include "store/base64.h"
#include "store/stream_header.h"

namespace keslet::cli {
namespace {

// One decoded record: the header facts that are listed, and its own copy of the bytes, which stays
// valid after the block is gone.
struct NonDataStream {
  StreamRecordFacts facts;
  std::vector<BYTE> contents;
};

// The records of the non-data block that a file's `sec_str` holds.
std::vector<NonDataStream> DecodeNonDataBlock(const NullableNarrowText& secStr, std::string& problem) {
  // Records decoded before damage is met are kept and returned together with the problem, so the
  // caller has to look at both.
  std::vector<NonDataStream> streams;
  // Null and empty text both mean that there are no streams, which is not a problem.
  if (!secStr || secStr->empty()) return streams;
  // Base64 turns four characters into three bytes at most, so a buffer as long as the text has
  // room for the result.
  std::vector<BYTE> block(secStr->size() + 1);
  CBase64 codec;
  const int length = codec.Decode(secStr->c_str(), static_cast<int>(secStr->size()), block.data());
  if (length <= 0) {
    problem = "the non-data streams are not valid Base64";
    return streams;
  }
  // Drops the unused tail, because the loop below takes the size of the block as the end of the
  // data.
  block.resize(static_cast<size_t>(length));
  size_t at = 0;
  while (at < block.size()) {
    if (block.size() - at < kStreamHeaderSize) {
      problem = "the non-data streams end inside a header";
      break;
    }
    const StreamHeader header = StreamHeader::Parse(StreamHeaderBytes(block.data() + at, kStreamHeaderSize));
    at += kStreamHeaderSize;
    // The order matters. A negative size must be refused before the cast makes it a huge unsigned
    // number, and the name must fit before its length is subtracted, or the subtraction would
    // wrap. With 20 bytes left and a name of 8, a size of 12 passes and 13 is refused.
    if (header.Size < 0 || header.dwStreamNameSize > block.size() - at ||
        static_cast<uint64_t>(header.Size) > block.size() - at - header.dwStreamNameSize) {
      problem = "the non-data streams end inside a record";
      break;
    }
    NonDataStream stream;
    stream.facts = {header.dwStreamId, header.dwStreamAttributes, header.Size, {}};
    // The name is UTF-16 with the low byte first: 61 00 in hex gives "a". The bound i + 1 leaves
    // out the last byte of a name of odd length, which has no partner.
    for (size_t i = 0; i + 1 < header.dwStreamNameSize; i += 2) {
      stream.facts.name += static_cast<WCHAR>(block[at + i] | (block[at + i + 1] << 8));
    }
    // Skips the full recorded length, odd byte included, because the contents start right behind
    // it.
    at += header.dwStreamNameSize;
    stream.contents.assign(block.begin() + at, block.begin() + at + header.Size);
    at += static_cast<size_t>(header.Size);
    streams.push_back(std::move(stream));
  }
  return streams;
}

nlohmann::json RecordJson(const StreamRecordFacts& record) {
  return {{"kind", StreamKindName(record.streamId)},
          {"stream_id", record.streamId},
          {"attributes", record.attributes},
          {"name", Utf8(record.name)},
          {"size", record.size}};
}

std::string RecordLine(const StreamRecordFacts& record) {
  std::string line = "    " + StreamKindName(record.streamId);
  if (!record.name.empty()) line += " " + Quoted(Utf8(record.name));
  return line + ", " + std::to_string(record.size) + " bytes";
}

// Zero stands for a time that was not recorded and shows as a dash; converted, it would read as a
// date in 1601.
std::string FileTimeText(LONGLONG fileTime) {
  return fileTime == 0 ? "-" : LocalTime(UnixSecondsOfFileTime(fileTime));
}

// What show gathers of one original file: its record and its non-data
// streams decoded, the security record among them.
struct ShownFile {
  const OriginalFileRecord* record;
  std::vector<NonDataStream> streams;
  std::vector<SecurityFacts> security;  // one per security stream, in order
  std::string problem;                  // why the non-data streams end early
};

// Everything show says about an entry, gathered once for both printers.
struct ShownEntry {
  LoadedEntry loaded;
  std::vector<ShownFile> files;
  std::optional<DataFileReading> dataFile;  // its records' facts, when there is one
};

ShownEntry Gather(LoadedEntry loaded) {
  ShownEntry shown{std::move(loaded), {}, std::nullopt};
  if (shown.loaded.files.dataFile) shown.dataFile = ReadDataFile(*shown.loaded.files.dataFile, ReadMode::kHeadersOnly);
  if (const QuarantineEntry* entry = shown.loaded.entry.get()) {
    for (const OriginalFileRecord& record : entry->files()) {
      ShownFile file{&record, {}, {}, {}};
      file.streams = DecodeNonDataBlock(record.sec_str, file.problem);
      for (const NonDataStream& stream : file.streams) {
        if (stream.facts.streamId == BACKUP_SECURITY_DATA) file.security.push_back(DescribeSecurityRecord(stream.contents));
      }
      shown.files.push_back(std::move(file));
    }
  }
  return shown;
}

nlohmann::json ShowJson(const ShownEntry& shown) {
  const EntryFiles& files = shown.loaded.files;
  nlohmann::json json = {{"state", shown.loaded.problem.empty() ? "complete" : "damaged"}};
  SetText(json, "id", files.id);
  if (!shown.loaded.problem.empty()) json["problem"] = shown.loaded.problem;
  if (files.descriptor) SetText(json, "descriptor", DisplayPath(*files.descriptor));
  if (files.dataFile) SetText(json, "data_file", DisplayPath(*files.dataFile));
  json["leftovers"] = nlohmann::json::array();
  for (const Leftover& leftover : files.leftovers) json["leftovers"].push_back(DisplayPath(leftover.path));
  if (files.strangerPath) SetText(json, "file", DisplayPath(*files.strangerPath));
  if (const QuarantineEntry* entry = shown.loaded.entry.get()) {
    json["size"] = entry->size;
    json["hash"] = Utf8OfNullable(entry->hash);
    json["qname"] = FixedText(entry->qname);
    json["qhash"] = Utf8OfNullable(entry->qhash);
    json["virus"] = FixedText(entry->dvirus);
    json["flags"] = entry->dflags;
    json["files"] = nlohmann::json::array();
    for (const ShownFile& shownFile : shown.files) {
      const OriginalFileRecord& record = *shownFile.record;
      nlohmann::json file = FileJson(files, *entry, record);
      file.erase("id");
      file.erase("id_bytes");
      file["attribute_names"] = AttributeNames(record.attr);
      file["created"] = FileTimeJson(record.crt);
      file["accessed"] = FileTimeJson(record.lat);
      file["written"] = FileTimeJson(record.lwt);
      file["created_filetime"] = record.crt;
      file["accessed_filetime"] = record.lat;
      file["written_filetime"] = record.lwt;
      file["non_data_streams"] = nlohmann::json::array();
      size_t security = 0;
      for (const NonDataStream& stream : shownFile.streams) {
        nlohmann::json item = RecordJson(stream.facts);
        if (stream.facts.streamId == BACKUP_SECURITY_DATA) {
          const SecurityFacts& facts = shownFile.security[security++];
          nlohmann::json decoded = nlohmann::json::object();
          for (const auto& [name, value] : facts.fields) decoded[name] = value;
          if (!facts.problem.empty()) decoded["problem"] = facts.problem;
          item["security"] = decoded;
        }
        file["non_data_streams"].push_back(item);
      }
      if (!shownFile.problem.empty()) file["non_data_problem"] = shownFile.problem;
      json["files"].push_back(file);
    }
  }
  if (shown.dataFile) {
    json["stream_records"] = nlohmann::json::array();
    for (const StreamRecordFacts& record : shown.dataFile->records) json["stream_records"].push_back(RecordJson(record));
    if (!shown.dataFile->problem.empty()) json["data_file_problem"] = shown.dataFile->problem;
  }
  return json;
}

// Every text from the folder or the descriptor is quoted: one field a line.
void PrintText(Console& console, const ShownEntry& shown) {
  const EntryFiles& files = shown.loaded.files;
  std::vector<std::string> lines = {"entry        " + Quoted(files.id)};
  if (!shown.loaded.problem.empty()) lines.push_back("problem      " + console.Bad(shown.loaded.problem));
  if (files.descriptor) lines.push_back("descriptor   " + QuotedPath(*files.descriptor));
  if (files.dataFile) lines.push_back("data file    " + QuotedPath(*files.dataFile));
  for (const Leftover& leftover : files.leftovers) lines.push_back("leftover     " + QuotedPath(leftover.path));
  if (files.strangerPath) lines.push_back("file         " + QuotedPath(*files.strangerPath));
  if (const QuarantineEntry* entry = shown.loaded.entry.get()) {
    lines.push_back("size         " + std::to_string(entry->size) + " bytes (" +
                    HumanSize(static_cast<uint64_t>(std::max<LONGLONG>(entry->size, 0))) + ")");
    lines.push_back("detection    " + Quoted(FixedText(entry->dvirus)));
    lines.push_back("flags        " + std::to_string(entry->dflags));
    lines.push_back("qname        " + Quoted(FixedText(entry->qname)));
    lines.push_back("hash         " + Quoted(Utf8OfNullable(entry->hash)));
    lines.push_back("qhash        " + Quoted(Utf8OfNullable(entry->qhash)));
    for (const ShownFile& shownFile : shown.files) {
      const OriginalFileRecord& record = *shownFile.record;
      lines.push_back("file         " + QuotedPath(OriginalPath(record)));
      lines.push_back("  windows    " + Quoted(Utf8(OriginalPath(record))));
      lines.push_back("  attributes " + std::to_string(record.attr) + " (" + AttributeNames(record.attr) + ")");
      lines.push_back("  created    " + FileTimeText(record.crt));
      lines.push_back("  accessed   " + FileTimeText(record.lat));
      lines.push_back("  written    " + FileTimeText(record.lwt));
      lines.push_back("  quarantined " + LocalTime(record.dtime));
      lines.push_back("  non-data streams" + std::string(shownFile.streams.empty() ? ": none" : ""));
      size_t security = 0;
      for (const NonDataStream& stream : shownFile.streams) {
        lines.push_back("  " + RecordLine(stream.facts));
        if (stream.facts.streamId != BACKUP_SECURITY_DATA) continue;
        const SecurityFacts& facts = shownFile.security[security++];
        for (const auto& [name, value] : facts.fields) {
          // An access list in getfacl form has a line per entry.
          std::string text = value;
          for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
            text.replace(at, 1, "\n" + std::string(20, ' '));
          }
          lines.push_back("        " + name + std::string(name.size() < 11 ? 11 - name.size() : 1, ' ') + " " + text);
        }
        if (!facts.problem.empty()) lines.push_back("        (" + facts.problem + ")");
      }
      if (!shownFile.problem.empty()) lines.push_back("    " + console.Bad(shownFile.problem));
    }
  }
  if (shown.dataFile) {
    lines.push_back("stream records");
    for (const StreamRecordFacts& record : shown.dataFile->records) lines.push_back(RecordLine(record));
    if (!shown.dataFile->problem.empty()) lines.push_back("    " + console.Bad(shown.dataFile->problem));
  }
  for (const std::string& line : lines) console.Out(line);
}

}  // namespace

void AddShowCommand(CommandSet& commands) {
  struct Options {
    std::string entry;
    bool json = false;
  };
  auto options = std::make_shared<Options>();
  CLI::App* show = commands.Add("show", "Show every field of an entry, its stream records and security",
                                "show ENTRY [--json]", [options](Context& context) {
                                  std::optional<LoadedEntry> named = LoadNamedEntry(context, options->entry);
                                  if (!named) return kExitFailure;
                                  const ShownEntry shown = Gather(std::move(*named));
                                  if (options->json) {
                                    context.console.Out(JsonText(ShowJson(shown)));
                                  } else {
                                    PrintText(context.console, shown);
                                  }
                                  return kExitSuccess;
                                });
  show->add_option("ENTRY", options->entry, "The entry")->required();
  show->add_flag("--json", options->json, "Write JSON");
}

}  // namespace keslet::cli
