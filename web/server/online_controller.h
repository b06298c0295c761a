#pragma once
// The handlers of the live-run routes: submit, list and one live run. Stateless; every call makes its own
// store and may run on any server thread at once with others.

#include <httplib.h>

#include "web/server/api_services.h"

namespace marovex::web {

class OnlineController {
 public:
  // POST: the body is the live-run request's JSON; answers {"ident": ..., "onlineId": null}.
  static void createOnline(const ApiServices& services, const httplib::Request& req, httplib::Response& res);
  // GET page, pageSize: the stored live runs, newest start first.
  static void getOnlineList(const ApiServices& services, const httplib::Request& req, httplib::Response& res);
  // GET ident: the stored live run; 404 "Online not found" when there is none.
  static void getOnlineById(const ApiServices& services, const httplib::Request& req, httplib::Response& res);
};

}  // namespace marovex::web
