// One GET of the start of a page: connection, request, status, one read of at most 512 bytes, all
// closed before it returns.
#pragma once

#include <cstdint>
#include <string>

class CInternetSession;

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
                            const std::string& password = {});
