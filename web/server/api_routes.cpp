#include "web/server/api_routes.h"

#include "web/server/answers.h"

namespace marovex::web {

void notImplemented(const httplib::Request&, httplib::Response& res) {
  answerText(res, 501, std::string(statusText(501)));
}

}  // namespace marovex::web
