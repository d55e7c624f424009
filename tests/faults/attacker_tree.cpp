#include "tests/faults/attacker_tree.h"

#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <stdexcept>

#include "tests/support/temp_dir.h"
#include "tests/support/user_process.h"

namespace keslet::testing {
namespace {

void Require(bool done, const std::string& what) {
  if (!done) throw std::runtime_error(what + ": " + strerror(errno));
}

std::string Describe(const FileFacts& facts) {
  std::ostringstream out;
  PrintTo(facts, &out);
  return out.str();
}

}  // namespace

TreeSnapshot TreeOf(const std::filesystem::path& root) {
  TreeSnapshot tree;
  std::error_code error;
  for (auto it = std::filesystem::recursive_directory_iterator(root, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    const std::filesystem::path& path = it->path();
    std::optional<FileFacts> facts = FactsOf(path);
    if (!facts) continue;  // gone meanwhile
    if (S_ISLNK(facts->mode)) facts->contents = "-> " + std::filesystem::read_symlink(path, error).string();
    tree[path.lexically_relative(root).string()] = std::move(*facts);
  }
  return tree;
}

std::string TreeChanges(const TreeSnapshot& before, const TreeSnapshot& after) {
  std::ostringstream out;
  for (const auto& [name, facts] : before) {
    auto now = after.find(name);
    if (now == after.end()) {
      out << name << " removed; ";
    } else if (!(now->second == facts)) {
      out << name << " changed from " << Describe(facts) << " to " << Describe(now->second) << "; ";
    }
  }
  for (const auto& [name, facts] : after) {
    if (before.find(name) == before.end()) out << name << " added (" << Describe(facts) << "); ";
  }
  return out.str();
}

TreeSnapshot WithSwap(const TreeSnapshot& before, const std::filesystem::path& root, const Swapped& swapped) {
  const std::string name = swapped.name.lexically_relative(root).string();
  const std::string movedTo =
      swapped.movedTo ? swapped.movedTo->lexically_relative(root).string() : std::string();
  TreeSnapshot tree;
  for (const auto& [path, facts] : before) {
    const bool below = path.compare(0, name.size() + 1, name + "/") == 0;
    if (path != name && !below) {
      tree[path] = facts;
    } else if (swapped.movedTo) {
      tree[movedTo + path.substr(name.size())] = facts;
    }
  }
  tree[name] = swapped.atName;
  return tree;
}

const char* NameOf(Swap swap) {
  switch (swap) {
    case Swap::kDirectoryToLink:
      return "DirectoryToLink";
    case Swap::kFileToOtherFile:
      return "FileToOtherFile";
    case Swap::kFileToHardLink:
      return "FileToHardLink";
  }
  return "?";
}

AttackerTree::AttackerTree(std::filesystem::path base, std::vector<std::string> directories)
    : m_base(std::move(base)), m_directories(std::move(directories)) {}

void AttackerTree::GiveToAttacker(const std::filesystem::path& path) {
  if (RunningAsRoot()) Require(lchown(path.c_str(), kNobodyUid, kNobodyGid) == 0, "lchown " + path.string());
}

void AttackerTree::Build(const std::vector<std::string>& victimNames) {
  std::filesystem::remove_all(home());
  std::filesystem::remove_all(victim());
  std::filesystem::create_directories(home());
  // No sticky bit: everyone may rename and remove every name in it.
  Require(chmod(home().c_str(), 0777) == 0, "chmod home");
  GiveToAttacker(home());
  for (const std::string& name : m_directories) {
    std::filesystem::create_directories(directory(name));
    Require(chmod(directory(name).c_str(), 0777) == 0, "chmod " + name);
    GiveToAttacker(directory(name));
  }
  m_victimNames = victimNames;
  std::filesystem::create_directories(victim());
  Require(chmod(victim().c_str(), 0755) == 0, "chmod victim");
  for (const std::string& name : victimNames) {
    const std::filesystem::path file = victim() / name;
    WriteWholeFile(file, VictimBytes(name));
    Require(chmod(file.c_str(), 0644) == 0, "chmod " + file.string());
  }
}

std::optional<Swapped> AttackerTree::Apply(Swap swap, const std::filesystem::path& name) const {
  struct stat status {};
  const bool exists = lstat(name.c_str(), &status) == 0;
  const bool directory = exists && S_ISDIR(status.st_mode);
  if (swap == Swap::kDirectoryToLink ? !directory : exists && !S_ISREG(status.st_mode)) return std::nullopt;
  Swapped swapped{name, std::nullopt, std::nullopt, {}};
  if (exists) {
    swapped.movedTo = name.string() + kMovedSuffix;
    std::filesystem::rename(name, *swapped.movedTo);
  }
  switch (swap) {
    case Swap::kDirectoryToLink:
      std::filesystem::create_directory_symlink(victim(), name);
      break;
    case Swap::kFileToOtherFile:
      WriteWholeFile(name, kOtherBytes);
      Require(chmod(name.c_str(), 0644) == 0, "chmod " + name.string());
      swapped.planted = name;
      break;
    case Swap::kFileToHardLink: {
      // Where fs.protected_hardlinks is 0 the attacker may link root's
      // files; the test, as root, makes the link that such a machine allows.
      std::filesystem::path linked = victim() / name.filename();
      if (!std::filesystem::exists(linked) && !m_victimNames.empty()) linked = victim() / m_victimNames.front();
      std::filesystem::create_hard_link(linked, name);
      swapped.planted = name;
      break;
    }
  }
  if (swap != Swap::kFileToHardLink) GiveToAttacker(name);  // a hard link is root's file
  swapped.atName = *FactsOf(name);
  if (swap == Swap::kDirectoryToLink) swapped.atName.contents = "-> " + victim().string();
  return swapped;
}

}  // namespace keslet::testing
