// What an unprivileged user who owns a directory on root's path can do to
// it: the tree that user controls, a tree of root's own files of the same
// names beside it (the victim), the swaps the user makes between two of
// root's system calls, and snapshots that tell whether a file was touched.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tests/faults/file_facts.h"

namespace keslet::testing {

// Every name below a directory (not the directory itself), relative to it,
// with what Linux has there: kind, owner, group, mode, bytes or a link's
// target, extended attributes. Links are not followed.
using TreeSnapshot = std::map<std::string, FileFacts>;
TreeSnapshot TreeOf(const std::filesystem::path& root);

// The names added, removed or changed from `before` to `after`, in words;
// empty when the two are the same.
std::string TreeChanges(const TreeSnapshot& before, const TreeSnapshot& after);

// How the attacker changes a name between two calls.
enum class Swap {
  kDirectoryToLink,  // the directory renamed away, a link to the victim tree in its place
  kFileToOtherFile,  // the file renamed away, another of the attacker's files in its place
  kFileToHardLink,   // the file renamed away, a hard link to the victim's file of that name
};
const char* NameOf(Swap swap);
inline constexpr Swap kAllSwaps[] = {Swap::kDirectoryToLink, Swap::kFileToOtherFile, Swap::kFileToHardLink};

// What a swap did.
struct Swapped {
  std::filesystem::path name;  // the name swapped
  // Where what it held went (the name and ".moved"); none when the name
  // held nothing and a file was only planted there.
  std::optional<std::filesystem::path> movedTo;
  // The other file or the hard link now at `name`; none for a link to a
  // directory.
  std::optional<std::filesystem::path> planted;
  FileFacts atName;  // what the swap put at the name (a link's target as its contents)
};

// The tree under `root` as `before` had it, with `swapped` made: what an
// operation that changed nothing would leave. The facts of what was moved
// are those before the operation began, not what it may have changed for a
// moment when the swap came.
TreeSnapshot WithSwap(const TreeSnapshot& before, const std::filesystem::path& root, const Swapped& swapped);

// The suffix a swap gives the name it moves away.
inline constexpr char kMovedSuffix[] = ".moved";

class AttackerTree {
 public:
  // Below `base`: "home", the attacker's (mode 0777 without the sticky bit,
  // so that another user can change it, and owned by nobody where the test
  // runs as root), holding `directories`; and "victim", root's (0755),
  // holding a root-owned file for each of `victimNames`, mode 0644 as
  // /etc/passwd is, so that only the path rule keeps root from writing it.
  AttackerTree(std::filesystem::path base, std::vector<std::string> directories);

  // Makes both trees afresh, the victim with files of `victimNames`.
  void Build(const std::vector<std::string>& victimNames);

  std::filesystem::path home() const { return m_base / "home"; }
  std::filesystem::path directory(const std::string& name) const { return home() / name; }
  std::filesystem::path victim() const { return m_base / "victim"; }
  static std::string VictimBytes(const std::string& name) { return "root's own " + name + "\n"; }
  static constexpr char kOtherBytes[] = "the attacker's other file\n";

  // Gives `path` to the attacker (nobody) where the test runs as root.
  static void GiveToAttacker(const std::filesystem::path& path);

  // Swaps `name`: a directory of the home tree (kDirectoryToLink) or a file
  // in it, or plants the other file or the hard link where no file is yet.
  // A hard link goes to the victim's file of the same name, else to the
  // victim's first file. nullopt when the name holds something else.
  std::optional<Swapped> Apply(Swap swap, const std::filesystem::path& name) const;

 private:
  std::filesystem::path m_base;
  std::vector<std::string> m_directories;
  std::vector<std::string> m_victimNames;
};

}  // namespace keslet::testing
