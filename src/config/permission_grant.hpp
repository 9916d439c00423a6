#pragma once
#include <span>
#include <string>
#include <string_view>

namespace nimbrel::config {

// The program's one grant of framework operations to pages. Only names that begin with
// "plugin:" are subject to it; the program's own page commands are open to every window.
//
// The grant lists 97 operations for 13 windows. Two of them, "plugin:event|emit" and
// "plugin:event|emit_to", are withdrawn: a page that could emit would reach every native
// listener and every other window with events that look native (a forged "deep-link://new-url"
// would start a sign-in). Pages are refused them with the same text as any operation outside
// the grant, so a page cannot tell a withdrawn operation from one never granted.

// The 13 window labels the grant names, in its order.
std::span<const std::string_view> granted_windows();
// The 97 operations of the grant, by full name ("plugin:" service "|" operation), withdrawn
// ones included.
std::span<const std::string_view> granted_operations();
// The operations of the grant that pages are nevertheless refused.
std::span<const std::string_view> withdrawn_operations();

// True when a local page (one of the application scheme) in the window may call the operation.
bool grant_allows(std::string_view full_operation_name, std::string_view window_label);
// The same for a page of any origin: a remote page is never allowed.
bool grant_allows(std::string_view full_operation_name, std::string_view window_label, bool local_page);

// "Command " + name + " not allowed by ACL": the rejection of a refused operation.
std::string not_allowed_by_acl_text(std::string_view full_operation_name);

}  // namespace nimbrel::config
