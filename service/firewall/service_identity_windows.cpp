/*
 * Finds the service SID among the groups of the process token and wraps it in a security
 * descriptor that grants a single right to that SID. The data passes through three forms: the
 * token's group list, an access control list with one entry, and a self-relative descriptor
 * returned as bytes. The earlier forms are linked by raw pointers, so each buffer has to stay
 * alive until the next step has copied from it.
 */
#include "service/firewall/service_identity_windows.hpp"

#include <aclapi.h>

#include <cstring>
#include <memory>

#include "service/firewall/wfp_error_windows.hpp"
#include "service/firewall/wfp_missing_windows.hpp"

namespace velmo::firewall::wfp {
namespace {

struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// For memory the system hands out through LocalAlloc, such as the list made by SetEntriesInAclW.
struct LocalFreer {
  void operator()(void* memory) const { LocalFree(memory); }
};

// Enabled, enabled by default and owner: how the service SID shows in a service's token.
constexpr DWORD kServiceSidAttributes = SE_GROUP_ENABLED | SE_GROUP_ENABLED_BY_DEFAULT | SE_GROUP_OWNER;

bool isServiceSid(const SID_AND_ATTRIBUTES& group) {
  static constexpr SID_IDENTIFIER_AUTHORITY kNtAuthority = SECURITY_NT_AUTHORITY;
  // The attributes must be equal, not merely include these flags, so a group with any further flag
  // is passed over.
  if (group.Attributes != kServiceSidAttributes || !IsValidSid(group.Sid)) {
    return false;
  }
  const SID_IDENTIFIER_AUTHORITY* authority = GetSidIdentifierAuthority(group.Sid);
  // A service SID has the form S-1-5-80 followed by five more numbers, which makes six
  // subauthorities. The count is tested before the first one is read.
  return std::memcmp(authority, &kNtAuthority, sizeof kNtAuthority) == 0 &&
         *GetSidSubAuthorityCount(group.Sid) >= 6 &&
         *GetSidSubAuthority(group.Sid, 0) == SECURITY_SERVICE_ID_BASE_RID;
}

// The returned bytes hold a TOKEN_GROUPS whose SID pointers lead back into the same block. Moving
// the vector keeps them valid; a copy would still point into the original.
Result<std::vector<uint8_t>> tokenGroups() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) {
    return fail(firewallError(GetLastError()));
  }
  std::unique_ptr<void, HandleCloser> token(raw);
  DWORD size = 0;
  GetTokenInformation(raw, TokenGroups, nullptr, 0, &size);
  // The sizing call is expected to fail with exactly this error; any other means that size cannot
  // be used.
  if (const DWORD error = GetLastError(); error != ERROR_INSUFFICIENT_BUFFER) {
    return fail(firewallError(error));
  }
  std::vector<uint8_t> buffer(size);
  if (!GetTokenInformation(raw, TokenGroups, buffer.data(), size, &size)) {
    return fail(firewallError(GetLastError()));
  }
  return buffer;
}

}  // namespace

Result<std::vector<uint8_t>> currentProcessSecurityDescriptor() {
  auto buffer = tokenGroups();
  if (!buffer) {
    return fail(std::move(buffer.error()));
  }
  const auto* groups = reinterpret_cast<const TOKEN_GROUPS*>(buffer->data());
  PSID serviceSid = nullptr;
  // The first match ends the search. The SID found is a pointer into buffer, which must therefore
  // outlive the SetEntriesInAclW call below.
  for (DWORD i = 0; i < groups->GroupCount && serviceSid == nullptr; ++i) {
    if (isServiceSid(groups->Groups[i])) {
      serviceSid = groups->Groups[i].Sid;
    }
  }
  if (serviceSid == nullptr) {
    return fail(firewallError(ERROR_NO_SUCH_GROUP));
  }

  EXPLICIT_ACCESS_W access{};
  access.grfAccessPermissions = FWP_ACTRL_MATCH_FILTER;
  access.grfAccessMode = GRANT_ACCESS;
  access.grfInheritance = NO_INHERITANCE;
  access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
  access.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
  // With TRUSTEE_IS_SID this member carries a SID pointer despite its string type.
  access.Trustee.ptstrName = static_cast<LPWSTR>(serviceSid);
  PACL rawAcl = nullptr;
  if (const DWORD error = SetEntriesInAclW(1, &access, nullptr, &rawAcl); error != ERROR_SUCCESS) {
    return fail(firewallError(error));
  }
  std::unique_ptr<void, LocalFreer> acl(rawAcl);

  // The absolute form only refers to the list, so acl must not be released before
  // MakeSelfRelativeSD has copied it.
  SECURITY_DESCRIPTOR absolute{};
  if (!InitializeSecurityDescriptor(&absolute, SECURITY_DESCRIPTOR_REVISION) ||
      !SetSecurityDescriptorDacl(&absolute, TRUE, rawAcl, FALSE)) {
    return fail(firewallError(GetLastError()));
  }
  DWORD length = 0;
  MakeSelfRelativeSD(&absolute, nullptr, &length);
  if (const DWORD error = GetLastError(); error != ERROR_INSUFFICIENT_BUFFER) {
    return fail(firewallError(error));
  }
  // The self-relative form holds offsets instead of pointers, so these bytes can be copied or
  // stored after the list and the token data are gone.
  std::vector<uint8_t> selfRelative(length);
  if (!MakeSelfRelativeSD(&absolute, selfRelative.data(), &length)) {
    return fail(firewallError(GetLastError()));
  }
  return selfRelative;
}

}  // namespace velmo::firewall::wfp
