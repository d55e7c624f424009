#include "cli/security_record.h"

#include <sddl.h>

#include <vector>

#include "store/utf8_text.h"

namespace keslet::cli {
namespace {

std::string AccountName(PSID sid) {
  if (sid == nullptr) return "none";
  WCHAR name[256] = {}, domain[256] = {};
  DWORD nameLength = 256, domainLength = 256;
  SID_NAME_USE use;
  std::string text;
  if (LookupAccountSidW(nullptr, sid, name, &nameLength, domain, &domainLength, &use)) {
    text = WideToUtf8(WideString(domain) + (domain[0] ? L"\\" : L"") + name).value_or("?") + " ";
  }
  LPWSTR sidText = nullptr;
  if (ConvertSidToStringSidW(sid, &sidText)) {
    text += "(" + WideToUtf8(sidText).value_or("?") + ")";
    LocalFree(sidText);
  }
  return text;
}

}  // namespace

// The backup interface delivers a self-relative security descriptor.
SecurityFacts DescribeSecurityRecord(std::span<const BYTE> contents) {
  SecurityFacts facts;
  // The record comes from a file anyone able to write the quarantine could
  // have made: an absolute descriptor holds pointers, and offsets outside the
  // record would be read too, so both are refused before any call looks.
  auto word = [&](size_t at) { return DWORD(contents[at]) | DWORD(contents[at + 1]) << 8; };
  auto dword = [&](size_t at) { return word(at) | word(at + 2) << 16; };
  bool inside = contents.size() >= 20 && (word(2) & SE_SELF_RELATIVE) != 0;
  for (size_t at = 4; inside && at <= 16; at += 4) inside = dword(at) < contents.size();
  // A SID or an access list near the end may claim more than the record
  // holds (an ACL at most 64 KiB, a SID 68 bytes): the copy has that much
  // zeroed room behind it, so that the checks never read outside.
  std::vector<BYTE> padded(contents.begin(), contents.end());
  padded.resize(contents.size() + 65536 + 68, 0);
  auto descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(padded.data());
  if (!inside || !IsValidSecurityDescriptor(descriptor)) {
    facts.problem = "not a valid security descriptor";
    return facts;
  }
  PSID owner = nullptr, group = nullptr;
  BOOL defaulted = FALSE;
  if (GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) facts.fields.push_back({"owner", AccountName(owner)});
  if (GetSecurityDescriptorGroup(descriptor, &group, &defaulted)) facts.fields.push_back({"group", AccountName(group)});
  LPWSTR sddl = nullptr;
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          descriptor, SDDL_REVISION_1,
          OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
              SACL_SECURITY_INFORMATION,
          &sddl, nullptr)) {
    facts.fields.push_back({"sddl", WideToUtf8(sddl).value_or("?")});
    LocalFree(sddl);
  }
  return facts;
}

}  // namespace keslet::cli
