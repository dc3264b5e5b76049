/*
 * Fetches the opening bytes of an address-check page and reports the outcome without throwing.
 * FetchCheckPage splits the URL with SplitUrl, runs FetchPageStart through the session's
 * connection and file objects, and turns a CInternetException into failure text. CheckPageList
 * sets the order in which the pages are tried.
 */
#include "HttpFetch.h"

#include "platform/Internet.h"

CUrlParts SplitUrl(const std::string& url) {
    size_t scheme = url.find("://");
    size_t hostStart = scheme == std::string::npos ? 0 : scheme + 3;
    size_t pathStart = url.find_first_of("/?", hostStart);
    if (pathStart == std::string::npos) return {url, "/"};
    std::string object = url.substr(pathStart);
    if (object[0] == '?') object = "/" + object;
    return {url.substr(0, pathStart), object};
}

CFetchResult FetchPageStart(CInternetSession& session, const std::string& server, const std::string& object,
                            const std::string& extraHeaders, const std::string& user, const std::string& password,
                            IpFamily family) {
    CFetchResult result;
    std::unique_ptr<CHttpConnection> connection = session.GetHttpConnection(server, 0, user, password);
    std::unique_ptr<CHttpFile> file = connection->OpenRequest(object);
    file->RestrictTo(family);
    if (!extraHeaders.empty()) file->AddRequestHeaders(extraHeaders);
    file->SendRequest();
    result.status = file->QueryInfoStatusCode();
    // Only a 2xx reply is read, and only once, so the body holds at most 512 bytes.
    if (result.status / 100 == 2) {
        char buffer[512];
        size_t n = file->Read(buffer, sizeof buffer);
        result.body.assign(buffer, n);
    }
    file->Close();
    connection->Close();
    return result;
}

CCheckPageReply FetchCheckPage(CInternetSession& session, const std::string& url, IpFamily family,
                               const std::string& extraHeaders) {
    CCheckPageReply reply;
    CUrlParts parts = SplitUrl(url);
    CFetchResult fetched;
    try {
        fetched = FetchPageStart(session, parts.server, parts.object, extraHeaders, {}, {}, family);
    } catch (const CInternetException& e) {
        reply.failure = ErrorText(e);
        return reply;
    }
    // Past the catch an HTTP reply did come, so answered is set even when the status check below
    // fails and status stays 0.
    reply.answered = true;
    if (fetched.status / 100 != 2) {
        reply.failure = "Page Response " + std::to_string(static_cast<int>(fetched.status));
        return reply;
    }
    reply.status = fetched.status;
    reply.body = std::move(fetched.body);
    return reply;
}

CCheckPages CheckPageList(const std::string& first, const std::string& fallbacks) {
    CCheckPages list;
    list.pages.push_back(first);
    const char* const blanks = " \t\r\n";
    for (size_t start = fallbacks.find_first_not_of(blanks); start != std::string::npos;) {
        size_t end = fallbacks.find_first_of(blanks, start);
        std::string page = fallbacks.substr(start, end == std::string::npos ? std::string::npos : end - start);
        (IsHttpUrl(page) ? list.pages : list.malformed).push_back(page);
        start = end == std::string::npos ? end : fallbacks.find_first_not_of(blanks, end);
    }
    return list;
}
