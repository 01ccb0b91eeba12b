#include <algorithm>
#include <string>
#include <string_view>

#include "service_urls.h"

namespace tonvale::lookup {

namespace {

// Longer than any real server address; keeps the requests' URLs bounded.
constexpr size_t kMostUrlChars = 1024;

bool isAsciiLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool isDigits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// A host name ("musicbrainz.org", "localhost"), an IPv4 address (which
// passes as a name), or an IPv6 address in brackets.
bool isHost(std::string_view host) {
    if (host.starts_with('[')) {
        return host.size() > 2 && host.ends_with(']') &&
               host.substr(1, host.size() - 2).find_first_not_of("0123456789abcdefABCDEF:.") ==
                   std::string_view::npos;
    }
    if (host.empty() || host.starts_with('.') || host.starts_with('-')) {
        return false;
    }
    for (const char c : host) {
        if (!isAsciiLetterOrDigit(c) && c != '.' && c != '-') {
            return false;
        }
    }
    return host.find("..") == std::string_view::npos;
}

// A port from 1 to 65535.
bool isPort(std::string_view port) {
    if (!isDigits(port) || port.size() > 5) {
        return false;
    }
    const int number = std::stoi(std::string(port));
    return number >= 1 && number <= 65535;
}

}  // namespace

bool isServerUrl(const std::string& url) {
    std::string_view rest = url;
    if (rest.size() > kMostUrlChars) {
        return false;
    }
    if (rest.starts_with("https://")) {
        rest.remove_prefix(8);
    } else if (rest.starts_with("http://")) {
        rest.remove_prefix(7);
    } else {
        return false;
    }
    const size_t pathStart = std::min(rest.find('/'), rest.size());
    std::string_view authority = rest.substr(0, pathStart);
    const std::string_view path = rest.substr(pathStart);
    // The requests append their own path and query to the server; a query or
    // fragment of its own, a space or a control character would break them.
    // Credentials in the address would end up in notes and the rip log.
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || c == '?' || c == '#' || c == '\\') {
            return false;
        }
    }
    if (authority.find('@') != std::string_view::npos) {
        return false;
    }
    // A port after the host, outside an IPv6 address's brackets.
    const size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
        if (!isPort(authority.substr(colon + 1))) {
            return false;
        }
        authority = authority.substr(0, colon);
    }
    return isHost(authority);
}

}  // namespace tonvale::lookup
