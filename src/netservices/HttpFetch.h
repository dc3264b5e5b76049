// One GET of the start of a page: connection, request, status, one read of at most 512 bytes, all
// closed before it returns. Also the list of address-check pages to try in turn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Internet.h"

struct CUrlParts {
    std::string server;  // scheme://host[:port], or a bare host
    std::string object;  // path and query, "/" when there is none
};
CUrlParts SplitUrl(const std::string& url);

struct CFetchResult {
    uint32_t status = 0;
    std::string body;  // at most 512 bytes
};

// Throws CInternetException when the host cannot be reached or the request fails.
CFetchResult FetchPageStart(CInternetSession& session, const std::string& server, const std::string& object,
                            const std::string& extraHeaders = {}, const std::string& user = {},
                            const std::string& password = {}, IpFamily family = IpFamily::Any);

// One address-check page fetched over one family; never throws.
struct CCheckPageReply {
    uint32_t status = 0;    // the 2xx status, 0 when the page failed
    bool answered = false;  // an HTTP reply came back, whatever its status
    std::string body;
    std::string failure;  // "Page Response NNN" or the client's message
};
CCheckPageReply FetchCheckPage(CInternetSession& session, const std::string& url, IpFamily family,
                               const std::string& extraHeaders = {});

// The pages to try in order: the first page, then the fallbacks (separated by blanks). Fallbacks that are
// no http or https URL are left out and named in malformed.
struct CCheckPages {
    std::vector<std::string> pages;
    std::vector<std::string> malformed;
};
CCheckPages CheckPageList(const std::string& first, const std::string& fallbacks);
