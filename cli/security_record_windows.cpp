#include "cli/security_record.h"

#include <sddl.h>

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
  auto descriptor = reinterpret_cast<PSECURITY_DESCRIPTOR>(const_cast<BYTE*>(contents.data()));
  if (contents.size() < SECURITY_DESCRIPTOR_MIN_LENGTH || !IsValidSecurityDescriptor(descriptor)) {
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
