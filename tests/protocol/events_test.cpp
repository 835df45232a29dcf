#include "protocol/events.hpp"

#include <fstream>
#include <set>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace vozeraz {
namespace {

// Hosts act on an error's code: every code vozeraz writes is one the schema lists, and the schema
// lists no code that none writes.
TEST(EventsTest, TheSchemaListsEveryErrorCode) {
  std::ifstream file(EVENTS_SCHEMA);
  const nlohmann::json schema = nlohmann::json::parse(file);
  std::set<std::string> listed;
  for (const auto& code : schema["$defs"]["error"]["properties"]["code"]["enum"]) listed.insert(code.get<std::string>());
  std::set<std::string> written;
  for (int code = 0; code <= static_cast<int>(ErrorCode::internal); ++code)
    written.insert(std::string(errorCodeName(static_cast<ErrorCode>(code))));
  EXPECT_EQ(listed, written);
  EXPECT_EQ(written.size(), static_cast<std::size_t>(ErrorCode::internal) + 1) << "two kinds share a code";
}

TEST(EventsTest, ErrorsCarryTheirCodeInJsonOnly) {
  setEventFormat(EventFormat::text);
  EXPECT_EQ(errorLine(ErrorCode::localeFallback, "no speech model for fr-FR"), "ERROR no speech model for fr-FR");
  setEventFormat(EventFormat::json);
  EXPECT_EQ(errorLine(ErrorCode::localeFallback, "no speech model for fr-FR"),
            R"({"event":"error","code":"locale_fallback","message":"no speech model for fr-FR","ends_session":false})");
  setEventFormat(EventFormat::text);
}

}  // namespace
}  // namespace vozeraz
