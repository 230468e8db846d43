#pragma once
// A venue page driven through the window model against the local venue simulator: the simulator's
// endpoints and CA applied as an endpoints file would be, and the steps a person takes (show a
// page, press a button by caption, Start, Stop) with bounded waits for the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uCryptoAPI.h"
#include "uCryptoAPI_Endpoints.h"
#include "vyrMainThread.h"
#include "vyrVenueSim.h"

namespace vyrtest {

class TPageTest : public ::testing::Test {
protected:
  TPageTest() : FLoop(std::make_shared<vyr::TvyrMessageLoop>()), FForm(FLoop) {
    FForm.OnErrorReport = [this](const std::string& aMessage) { FErrors.push_back(aMessage); };
    auto settings = vyr::ParseEndpoints(FSim.EndpointsJSON(), "the simulator");
    std::erase_if(settings, [&](const auto& aSetting) { return !FForm.EndpointTable(aSetting.Component); });
    vyr::ApplyEndpoints(FForm, settings, "the simulator");
    FForm.FormCreate();
    FForm.FormShow();
  }
  ~TPageTest() override { FForm.FormClose(); }

  // Types the simulator's credentials of aModule into their fields.
  void Credentials(const vyrsim::TSimModule& aModule) {
    FForm.Run([&] {
      for (const auto& [field, value] : aModule.CredentialFields()) FForm.EditText(field, value);
    });
  }
  void Show(const std::string& aPage) {
    auto* page = FForm.FindPage(aPage);
    ASSERT_NE(page, nullptr) << aPage;
    FForm.Run([&] { FForm.ShowPage(*page); });
  }
  void Press(const std::string& aCommand) {
    auto* command = FForm.FindCommand(aCommand);
    ASSERT_NE(command, nullptr) << aCommand;
    FForm.Run([&] { FForm.Press(*command); });
  }
  bool PumpUntil(const std::function<bool()>& aDone) { return FLoop->PumpUntil(aDone, std::chrono::seconds(10)); }
  bool LoggedStart(const std::string& aPrefix) {
    const auto& log = FForm.memoLog();
    return std::any_of(log.begin(), log.end(), [&](const std::string& aLine) { return aLine.starts_with(aPrefix); });
  }
  // Start, then wait for the line that says the connection is up.
  void Start(const std::string& aConnected) {
    FForm.Run([&] { FForm.btnStartClick(); });
    ASSERT_TRUE(FErrors.empty()) << FErrors.front();
    ASSERT_TRUE(PumpUntil([&] { return LoggedStart(aConnected); }));
  }

  vyrsim::TVenueSimulator FSim;
  std::shared_ptr<vyr::TvyrMessageLoop> FLoop;
  vyr::TfrmWebSocketClient FForm;
  std::vector<std::string> FErrors;
};

}  // namespace vyrtest
