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

struct NonDataStream {
  StreamRecordFacts facts;
  std::vector<BYTE> contents;
};

// The records of the non-data block that a file's `sec_str` holds.
std::vector<NonDataStream> DecodeNonDataBlock(const NullableNarrowText& secStr, std::string& problem) {
  std::vector<NonDataStream> streams;
  if (!secStr || secStr->empty()) return streams;
  std::vector<BYTE> block(secStr->size() + 1);
  CBase64 codec;
  const int length = codec.Decode(secStr->c_str(), static_cast<int>(secStr->size()), block.data());
  if (length <= 0) {
    problem = "the non-data streams are not valid Base64";
    return streams;
  }
  block.resize(static_cast<size_t>(length));
  size_t at = 0;
  while (at < block.size()) {
    if (block.size() - at < kStreamHeaderSize) {
      problem = "the non-data streams end inside a header";
      break;
    }
    const StreamHeader header = StreamHeader::Parse(StreamHeaderBytes(block.data() + at, kStreamHeaderSize));
    at += kStreamHeaderSize;
    if (header.Size < 0 || header.dwStreamNameSize > block.size() - at ||
        static_cast<uint64_t>(header.Size) > block.size() - at - header.dwStreamNameSize) {
      problem = "the non-data streams end inside a record";
      break;
    }
    NonDataStream stream;
    stream.facts = {header.dwStreamId, header.dwStreamAttributes, header.Size, {}};
    for (size_t i = 0; i + 1 < header.dwStreamNameSize; i += 2) {
      stream.facts.name += static_cast<WCHAR>(block[at + i] | (block[at + i + 1] << 8));
    }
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

std::string FileTimeText(LONGLONG fileTime) {
  return fileTime == 0 ? "-" : LocalTime(UnixSecondsOfFileTime(fileTime));
}

}  // namespace

int RunShow(Context& context, const ShowOptions& options) {
  Console& console = context.console;
  std::optional<LoadedEntry> named = LoadNamedEntry(context, options.entry);
  if (!named) return kExitFailure;
  LoadedEntry loaded = std::move(*named);
  const EntryFiles& files = loaded.files;

  DataFileReading dataFile;
  if (files.dataFile) dataFile = ReadDataFile(*files.dataFile, ReadMode::kHeadersOnly);

  nlohmann::json json = {{"state", loaded.problem.empty() ? "complete" : "damaged"}};
  SetText(json, "id", files.id);
  if (!loaded.problem.empty()) json["problem"] = loaded.problem;
  if (files.descriptor) SetText(json, "descriptor", DisplayPath(*files.descriptor));
  if (files.dataFile) SetText(json, "data_file", DisplayPath(*files.dataFile));
  json["leftovers"] = nlohmann::json::array();
  for (const Leftover& leftover : files.leftovers) json["leftovers"].push_back(DisplayPath(leftover.path));
  if (files.strangerPath) SetText(json, "file", DisplayPath(*files.strangerPath));

  // Every text from the folder or the descriptor is quoted: one field a line.
  std::vector<std::string> lines = {"entry        " + Quoted(files.id)};
  if (!loaded.problem.empty()) lines.push_back("problem      " + console.Bad(loaded.problem));
  if (files.descriptor) lines.push_back("descriptor   " + QuotedPath(*files.descriptor));
  if (files.dataFile) lines.push_back("data file    " + QuotedPath(*files.dataFile));
  for (const Leftover& leftover : files.leftovers) lines.push_back("leftover     " + QuotedPath(leftover.path));
  if (files.strangerPath) lines.push_back("file         " + QuotedPath(*files.strangerPath));

  if (const QuarantineEntry* entry = loaded.entry.get()) {
    json["size"] = entry->size;
    json["hash"] = Utf8OfNullable(entry->hash);
    json["qname"] = FixedText(entry->qname);
    json["qhash"] = Utf8OfNullable(entry->qhash);
    json["virus"] = FixedText(entry->dvirus);
    json["flags"] = entry->dflags;
    lines.push_back("size         " + std::to_string(entry->size) + " bytes (" +
                    HumanSize(static_cast<uint64_t>(std::max<LONGLONG>(entry->size, 0))) + ")");
    lines.push_back("detection    " + Quoted(FixedText(entry->dvirus)));
    lines.push_back("flags        " + std::to_string(entry->dflags));
    lines.push_back("qname        " + Quoted(FixedText(entry->qname)));
    lines.push_back("hash         " + Quoted(Utf8OfNullable(entry->hash)));
    lines.push_back("qhash        " + Quoted(Utf8OfNullable(entry->qhash)));
    json["files"] = nlohmann::json::array();
    for (const OriginalFileRecord& record : entry->files()) {
      nlohmann::json file = FileJson(files, *entry, record);
      file.erase("id");
      file.erase("id_bytes");
      file["attribute_names"] = AttributeNames(record.attr);
      file["created"] = record.crt;
      file["accessed"] = record.lat;
      file["written"] = record.lwt;
      lines.push_back("file         " + QuotedPath(OriginalPath(record)));
      lines.push_back("  windows    " + Quoted(Utf8(OriginalPath(record))));
      lines.push_back("  attributes " + std::to_string(record.attr) + " (" + AttributeNames(record.attr) + ")");
      lines.push_back("  created    " + FileTimeText(record.crt));
      lines.push_back("  accessed   " + FileTimeText(record.lat));
      lines.push_back("  written    " + FileTimeText(record.lwt));
      lines.push_back("  quarantined " + LocalTime(record.dtime));
      std::string problem;
      std::vector<NonDataStream> streams = DecodeNonDataBlock(record.sec_str, problem);
      file["non_data_streams"] = nlohmann::json::array();
      lines.push_back("  non-data streams" + std::string(streams.empty() ? ": none" : ""));
      for (const NonDataStream& stream : streams) {
        nlohmann::json item = RecordJson(stream.facts);
        lines.push_back("  " + RecordLine(stream.facts));
        if (stream.facts.streamId == BACKUP_SECURITY_DATA) {
          SecurityFacts security = DescribeSecurityRecord(stream.contents);
          nlohmann::json decoded = nlohmann::json::object();
          for (const auto& [name, value] : security.fields) {
            decoded[name] = value;
            // An access list in getfacl form has a line per entry.
            std::string text = value;
            for (size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at + 1)) {
              text.replace(at, 1, "\n" + std::string(20, ' '));
            }
            lines.push_back("        " + name + std::string(name.size() < 11 ? 11 - name.size() : 1, ' ') + " " + text);
          }
          if (!security.problem.empty()) {
            decoded["problem"] = security.problem;
            lines.push_back("        (" + security.problem + ")");
          }
          item["security"] = decoded;
        }
        file["non_data_streams"].push_back(item);
      }
      if (!problem.empty()) {
        file["non_data_problem"] = problem;
        lines.push_back("    " + console.Bad(problem));
      }
      json["files"].push_back(file);
    }
  }
  if (files.dataFile) {
    json["stream_records"] = nlohmann::json::array();
    lines.push_back("stream records");
    for (const StreamRecordFacts& record : dataFile.records) {
      json["stream_records"].push_back(RecordJson(record));
      lines.push_back(RecordLine(record));
    }
    if (!dataFile.problem.empty()) {
      json["data_file_problem"] = dataFile.problem;
      lines.push_back("    " + console.Bad(dataFile.problem));
    }
  }
  if (options.json) {
    console.Out(JsonText(json));
  } else {
    for (const std::string& line : lines) console.Out(line);
  }
  return kExitSuccess;
}

}  // namespace keslet::cli
