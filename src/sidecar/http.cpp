/*
 * Answers a route's questions about one request, writes its JSON answers, and names and logs the
 * exception being handled. Header lookups ignore letter case. Form lookups parse the query or body
 * afresh on every call and keep no result, so reading several fields repeats that work. Refusals
 * go through the same JSON writer as other answers, so both are encoded alike. The failure helpers
 * read the exception in flight rather than taking it as an argument, and its message goes to
 * standard error only.
 */
#include "sidecar/http.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <typeinfo>

#include "sidecar/http_form.h"

namespace sidecar {

using detail::iequals;
using detail::lower_char;

// ------------------------------------------------------- requests and answers

bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  // Compares the common prefix first and lets length decide a tie: "Host" and "host" are
  // equivalent, while "Accept" sorts before "Accept-Encoding".
  const std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    const char x = lower_char(a[i]), y = lower_char(b[i]);
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

bool Request::has_header(std::string_view name) const {
  // The comparator is not transparent, so the map only takes its own key type and the view must be
  // copied into a string.
  return headers.find(std::string(name)) != headers.end();
}

std::string Request::get_header_value(std::string_view name, std::size_t i) const {
  // Equal names stay in insertion order in the multimap, so counting i down to zero reaches the
  // i-th one; an i past the last falls through to "".
  auto [b, e] = headers.equal_range(std::string(name));
  for (; b != e; ++b, --i)
    if (i == 0) return b->second;
  return {};
}

std::size_t Request::get_header_value_count(std::string_view name) const {
  return headers.count(std::string(name));
}

bool Request::is_multipart_form_data() const {
  const std::string type = get_header_value("Content-Type");
  // Only the first 19 characters are compared, because parameters such as the boundary follow the
  // type.
  return type.size() >= 19 && iequals(std::string_view(type).substr(0, 19), "multipart/form-data");
}

bool Request::has_file(const std::string& name) const {
  if (!is_multipart_form_data()) return false;
  bool found = false;
  // The head callback returns false on a match, which ends the walk there; the walk's own result
  // therefore says nothing about whether the part was found.
  detail::walk_multipart(body, detail::boundary_of(get_header_value("Content-Type")),
                         [&](const FormPart& p) { return !(found = p.name == name); },
                         [](const char*, std::size_t) { return true; });
  return found;
}

FormFile Request::get_file_value(const std::string& name) const {
  FormFile out;
  if (!is_multipart_form_data()) return out;
  bool in = false, done = false;
  detail::walk_multipart(
      body, detail::boundary_of(get_header_value("Content-Type")),
      [&](const FormPart& p) {
        // A new head after the wanted part means its content is complete. Stopping here keeps a
        // later part of the same name from being appended.
        if (in) done = true;
        if (done) return false;
        in = p.name == name;
        if (in) {
          out.filename = p.filename;
          out.content_type = p.content_type;
        }
        return true;
      },
      [&](const char* d, std::size_t n) {
        if (in) out.content.append(d, n);
        return true;
      });
  return out;
}

// The query is searched before a URL-encoded body, so a name present in both gives the query's
// value. An absent field and an empty one both give "".
std::string Request::get_param_value(const std::string& name) const {
  for (const auto& [k, v] : detail::parse_urlencoded(query))
    if (k == name) return v;
  const std::string type = get_header_value("Content-Type");
  if (type.size() >= 33 && iequals(std::string_view(type).substr(0, 33), "application/x-www-form-urlencoded"))
    for (const auto& [k, v] : detail::parse_urlencoded(body))
      if (k == name) return v;
  return {};
}

void Response::set_header(const std::string& name, const std::string& value) {
  for (auto& [k, v] : headers)
    if (iequals(k, name)) {
      // Overwriting in place keeps one entry per name, under the spelling it was first set with.
      v = value;
      return;
    }
  headers.emplace_back(name, value);
}

bool Response::has_header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (iequals(k, name)) return true;
  return false;
}

void send_json(Response& res, const Json& body, int status) {
  res.status = status;
  // Invalid UTF-8 in a value must not turn an answer into an exception.
  res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json");
}

void send_refusal(Response& res, int status, const Json& detail) {
  send_json(res, Json{{"detail", detail}}, status);
}

std::string current_failure_kind() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return "unknown";
  int status = 0;
  // The demangler allocates its result with malloc, hence free as the deleter. If demangling
  // fails, the raw type name is used below.
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(t->name(), nullptr, nullptr, &status), std::free);
  std::string name = (status == 0 && demangled) ? demangled.get() : t->name();
  // Keep the class name only: "engine::InvalidInput" -> "InvalidInput".
  std::string::size_type cut = name.find('<');
  // Searching back from the first '<' ignores any "::" inside template arguments:
  // "a::Box<b::Item>" becomes "Box<b::Item>", not "Item>".
  std::string::size_type colon = name.rfind("::", cut);
  if (colon != std::string::npos) name = name.substr(colon + 2);
  return name.empty() ? "unknown" : name;
}

void log_current_failure(const std::string& context) {
  std::string kind = current_failure_kind();
  std::string message;
  try {
    // Rethrowing is how the message is reached without a parameter; with no exception in flight it
    // would end the process. For an HttpError the message is just "HTTP " and the status, so its
    // detail is not logged.
    throw;
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "(no message)";
  }
  std::fprintf(stderr, "[sidecar] %s: %s: %s\n", context.c_str(), kind.c_str(), message.c_str());
}

namespace detail {

const char* reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 431: return "Request Header Fields Too Large";
    case 503: return "Service Unavailable";
    // Statuses without a case, 422 and 500 among them, get this general word.
    default: return "Error";
  }
}

}  // namespace detail

}  // namespace sidecar
