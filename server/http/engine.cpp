/*
 * Keeps a table from path to method to handler chain and picks the chain a request runs. Binding a
 * route through a group copies the group's middleware and the handler into one chain, so
 * middleware added to the group later does not reach routes already bound. Route hands out
 * pointers into this table or to the fixed fallback chains, so the Engine must stay alive and
 * unchanged while a Match is in use. Engine-wide middleware is not part of these chains; Serve
 * passes it alongside, which is how it also covers redirects and the not-found answer.
 */
#include "server/http/engine.h"

#include "server/http/detail/strings.h"

namespace http {

namespace {

// Joins with one slash at the seam: "/api/" and "v1" give "/api/v1", as do "/api" and "/v1". An
// empty relative returns base untouched, trailing slash included, and a trailing slash on relative
// is kept, since it makes a different route.
std::string JoinPaths(std::string_view base, std::string_view relative) {
  if (relative.empty()) return std::string(base);
  std::string out(base);
  while (!out.empty() && out.back() == '/') out.pop_back();
  if (relative.front() != '/') out.push_back('/');
  out.append(relative);
  return out;
}

constexpr const char* kAnyMethods[] = {"GET",     "POST",   "PUT",     "PATCH", "HEAD",
                                       "OPTIONS", "DELETE", "CONNECT", "TRACE"};

// The other spelling of a path: with its trailing slash removed, or with one added.
std::string TrailingSlashTwin(std::string_view path) {
  if (path.size() > 1 && path.back() == '/') return std::string(path.substr(0, path.size() - 1));
  return std::string(path) + "/";
}

// Does not check that the twin exists: Route picks this chain only after finding it bound for the
// same method.
void RedirectTrailingSlash(Context& c) {
  std::string location = TrailingSlashTwin(c.Path());
  if (!c.RawQuery().empty()) location += "?" + c.RawQuery();
  // 307 makes the client repeat the method and body, whereas many clients turn a POST into a GET
  // on 301.
  c.Redirect(c.Method() == "GET" ? 301 : 307, location);
}

// Shared by all engines; its static lifetime lets Route return a pointer to it.
const HandlersChain kRedirectChain{RedirectTrailingSlash};

}  // namespace

void NotFoundText(Context& c) { c.String(404, std::string(kNotFoundText)); }

RouterGroup::RouterGroup(Engine* engine, std::string base, HandlersChain middleware)
    : engine_(engine), base_(std::move(base)), middleware_(std::move(middleware)) {}

RouterGroup RouterGroup::Group(std::string_view relative, HandlersChain middleware) const {
  // A snapshot: inherited middleware runs first, and a later Use on the parent does not change the
  // new group.
  HandlersChain chain = middleware_;
  for (auto& m : middleware) chain.push_back(std::move(m));
  return RouterGroup(engine_, JoinPaths(base_, relative), std::move(chain));
}

void RouterGroup::Use(HandlerFunc middleware) { middleware_.push_back(std::move(middleware)); }

void RouterGroup::Handle(std::string_view method, std::string_view relative, HandlerFunc handler,
                         Dispatch dispatch) {
  HandlersChain chain = middleware_;
  chain.push_back(std::move(handler));
  engine_->AddRoute(std::string(method), JoinPaths(base_, relative), std::move(chain), dispatch);
}

void RouterGroup::Any(std::string_view relative, HandlerFunc handler) {
  // The handler is copied for each method; moving it would leave the later methods with an empty
  // one.
  for (const char* m : kAnyMethods) Handle(m, relative, handler);
}

// not_found_ is declared before no_route_, so it is filled in the body, once no_route_ has been
// constructed.
Engine::Engine() : no_route_(NotFoundText) { not_found_ = {no_route_}; }

void Engine::Use(HandlerFunc middleware) { middleware_.push_back(std::move(middleware)); }

RouterGroup Engine::Group(std::string_view base, HandlersChain middleware) {
  return RouterGroup(this, JoinPaths("", base), std::move(middleware));
}

void Engine::Handle(std::string_view method, std::string_view path, HandlerFunc handler,
                    Dispatch dispatch) {
  AddRoute(std::string(method), std::string(path), HandlersChain{std::move(handler)}, dispatch);
}

void Engine::NoRoute(HandlerFunc handler) {
  no_route_ = std::move(handler);
  // not_found_ holds a copy of the handler, so it has to be rebuilt whenever no_route_ changes.
  not_found_ = {no_route_};
}

void Engine::AddRoute(std::string method, std::string path, HandlersChain chain,
                      Dispatch dispatch) {
  // Reached, for example, when a group with an empty base binds an empty relative path.
  if (path.empty()) path = "/";
  // Binding the same path and method again replaces the earlier chain.
  routes_[path][method] = Bound{std::move(chain), dispatch};
}

// The maps compare with std::less<>, so a string_view is looked up without building a string. The
// pointer survives later insertions of other routes, as std::map nodes do not move.
const Engine::Bound* Engine::Find(std::string_view method, std::string_view path) const {
  auto p = routes_.find(path);
  if (p == routes_.end()) return nullptr;
  auto m = p->second.find(method);
  return m == p->second.end() ? nullptr : &m->second;
}

Engine::Match Engine::Route(std::string_view method, std::string_view path) const {
  if (const Bound* b = Find(method, path)) return {&b->chain, b->dispatch, true};
  // Only the same method counts: a path bound for another method is simply not found.
  bool twin = path != "/" && Find(method, TrailingSlashTwin(path));
  // With only GET "/a" bound, GET "/a/" gets the redirect and POST "/a/" the not-found answer.
  return {twin ? &kRedirectChain : &not_found_, Dispatch::kWorker, false};
}

size_t Engine::RouteCount() const {
  size_t n = 0;
  for (const auto& [path, methods] : routes_) n += methods.size();
  return n;
}

bool Engine::HasRoute(std::string_view method, std::string_view path) const {
  return Find(method, path) != nullptr;
}

namespace detail {

// Works in one pass over the input, so the ampersands it writes are not escaped again: "<&"
// becomes "&lt;&amp;".
std::string HtmlEscape(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// The views point at string literals and never expire; a status not listed gives an empty one.
std::string_view StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 416:
      return "Requested Range Not Satisfiable";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    default:
      return "";
  }
}

}  // namespace detail

}  // namespace http
