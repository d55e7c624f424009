/*
 * Works on path text alone, apart from asking getcwd at the end: both splitters scan from slash to
 * slash, and NormalPosixPath rejoins what SplitPosixPath leaves into the form IsAtOrBelow expects.
 */
#include "platform/posix/posix_path.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/errors.h"

namespace keslet::posix {

std::vector<std::string> SplitPosixPath(std::string_view path) {
  std::vector<std::string> components;
  size_t start = 0;
  // "/a/../b" pushes "a", pops it at "..", and leaves just "b".
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view component = path.substr(start, end - start);
    if (component == "..") {
      if (!components.empty()) components.pop_back();
    } else if (!component.empty() && component != ".") {
      components.emplace_back(component);
    }
    start = end + 1;
  }
  return components;
}

void AddWalkComponents(std::string_view path, std::deque<std::string>* components, bool atFront) {
  std::deque<std::string> parts;
  size_t at = 0;
  while (at <= path.size()) {
    size_t end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(at, end - at);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    at = end + 1;
  }
  // One range insert keeps the order even at the front: "x/../y" before {z} gives x, .., y, z.
  components->insert(atFront ? components->begin() : components->end(), parts.begin(), parts.end());
}

std::string NormalPosixPath(std::string_view absolute) {
  std::string path;
  for (const std::string& component : SplitPosixPath(absolute)) {
    path += '/';
    path += component;
  }
  return path.empty() ? "/" : path;
}

bool IsAtOrBelow(std::string_view path, std::string_view root) {
  // This root is itself the slash, so the boundary test below would look at path[1] and refuse
  // "/a".
  if (root == "/") return !path.empty() && path.front() == '/';
  return path.substr(0, root.size()) == root && (path.size() == root.size() || path[root.size()] == '/');
}

std::optional<std::string> CurrentPosixDirectory() {
  std::string cwd(256, '\0');
  while (getcwd(cwd.data(), cwd.size()) == nullptr) {
    if (errno != ERANGE) {
      FailFromErrno(errno);
      return std::nullopt;
    }
    cwd.resize(cwd.size() * 2);
  }
  // Cuts at getcwd's NUL, since the string still has the buffer's full size, 256 or a doubling of
  // it.
  cwd.resize(strlen(cwd.c_str()));
  return cwd;
}

}  // namespace keslet::posix
