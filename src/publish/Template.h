// Renders the user's HTML template into the upload work file: the address, IPv6 address, date and time
// markers are filled in and a block of meta data is put in front of every "</head>".
#pragma once

#include <string>
#include <string_view>

class IPublishContext;

// The block that replaces every "</head>"; it ends with "</head>" again.
extern const std::string_view kTemplateMetaBlock;

// The rendered page. Markers match in any case; text after a zero byte is dropped. Markers before the
// last "</head>" stay as they are, because each "</head>" is dealt with before any marker after it.
// Linear in the size of the template. address6 is empty while IPv6 is off or unknown.
std::string RenderTemplate(std::string_view templateBytes, const std::string& address, const std::string& date,
                           const std::string& time, const std::string& address6 = {});

// Renders the "Template" file into the work file. 1 when the work file was written, 0 after reporting
// the failure and setting the tray to the polling-error state.
int UpdateTemplate(IPublishContext& ctx);
