// A machine with an empty quarantine folder for the program under test, and
// the program run against it.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/cli/entry_maker.h"
#include "tests/cli/program_run.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_machine.h"

namespace keslet::testing {

class CliTest : public ::testing::Test {
 public:
  CliTest() {
    m_machine.SetString("SOFTWARE\\Corvane\\Corvane Quarantine", "QuarantineFolder",
                        ToUtf8(m_quarantine.windows()));
  }

  ProgramRun Keslet(const std::vector<std::string>& arguments, const Environment& extra = {}) {
    return RunProgram(arguments, extra);
  }
  // keslet for the commands that quarantine and restore: under Wine, whose
  // backup calls are stubs, keslet with the tests' own patched in
  // (tests/cli/wine_backup_shim_installer.cpp), which serve data streams only.
  ProgramRun KesletWithOperations(const std::vector<std::string>& arguments, const Environment& extra = {}) {
    return RunProgramAt(KESLET_OPERATIONS_PROGRAM, arguments, extra);
  }

  // The JSON on the run's standard output, which must parse.
  static nlohmann::json Json(const ProgramRun& run) {
    nlohmann::json value = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << "not JSON:\n" << run.out;
    return value;
  }

  const std::filesystem::path& quarantine() const { return m_quarantine.native(); }
  std::filesystem::path quarantine(const std::string& name) const { return m_quarantine.native() / name; }
  TestMachine& machine() { return m_machine; }

  // The names of the files in the quarantine folder, sorted.
  std::vector<std::string> QuarantineFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(quarantine())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  TestMachine m_machine;
  TempDir m_quarantine;
};

inline std::string Describe(const ProgramRun& run) {
  return "exit " + std::to_string(run.status) + "\n--- stdout\n" + run.out + "--- stderr\n" + run.err;
}

}  // namespace keslet::testing
