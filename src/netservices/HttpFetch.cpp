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
                            const std::string& extraHeaders, const std::string& user, const std::string& password) {
    CFetchResult result;
    std::unique_ptr<CHttpConnection> connection = session.GetHttpConnection(server, 0, user, password);
    std::unique_ptr<CHttpFile> file = connection->OpenRequest(object);
    if (!extraHeaders.empty()) file->AddRequestHeaders(extraHeaders);
    file->SendRequest();
    result.status = file->QueryInfoStatusCode();
    if (result.status / 100 == 2) {
        char buffer[512];
        size_t n = file->Read(buffer, sizeof buffer);
        result.body.assign(buffer, n);
    }
    file->Close();
    connection->Close();
    return result;
}
