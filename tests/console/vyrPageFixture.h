#pragma once
// A venue page driven through the window model against the local venue simulator: the window holds
// only that page, the simulator runs only that venue's modules, their endpoints and CA applied as
// an endpoints file would be; and the steps a person takes (show a page, press a button by caption,
// Start, Stop) with bounded waits for the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "uCryptoAPI.h"
#include "uCryptoAPI_Endpoints.h"
#include "uCryptoAPI_Pages.h"
#include "vyrMainThread.h"
#include "vyrSimulatorWith.h"
#include "vyrVenueSim.h"

namespace vyrtest {

// The window built from aPages (none for the model's own tests) and what tests read from its log.
class TFormTest : public ::testing::Test {
protected:
  explicit TFormTest(const std::vector<vyr::TvyrPageModule>& aPages)
      : FLoop(std::make_shared<vyr::TvyrMessageLoop>()), FForm(FLoop, aPages) {
    FForm.OnErrorReport = [this](const std::string& aMessage) { FErrors.push_back(aMessage); };
  }
  ~TFormTest() override { FForm.FormClose(); }

  // Opens the window as the program does: the start page shown, its show actions run.
  void Open() {
    FForm.FormCreate();
    FForm.FormShow();
  }
  // Points the panel at a local server without TLS.
  void PanelAt(int aPort) {
    FForm.Run([&] {
      FForm.EditText("txtHost", "127.0.0.1");
      FForm.EditText("txtPort", std::to_string(aPort));
      FForm.EditChecked("chkTLS", false);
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
  bool Logged(const std::string& aLine) {
    const auto& log = FForm.memoLog();
    return std::find(log.begin(), log.end(), aLine) != log.end();
  }
  bool LoggedStart(const std::string& aPrefix) {
    const auto& log = FForm.memoLog();
    return std::any_of(log.begin(), log.end(), [&](const std::string& aLine) { return aLine.starts_with(aPrefix); });
  }

  std::shared_ptr<vyr::TvyrMessageLoop> FLoop;
  vyr::TfrmWebSocketClient FForm;
  std::vector<std::string> FErrors;
};

// A venue page: the window with aPage only, against a simulator running only the modules named
// aModules (the venue's component names).
class TPageTest : public TFormTest {
protected:
  TPageTest(vyr::TvyrPageModule aPage, const std::vector<std::string>& aModules)
      : TFormTest({aPage}), FSim(SimulatorWith(aModules)) {
    vyr::ApplyEndpoints(FForm, vyr::ParseEndpoints(FSim.EndpointsJSON(), "the simulator"), "the simulator");
    Open();
  }
  ~TPageTest() override { FForm.FormClose(); }  // before the simulator stops

  // Types the simulator's credentials of aModule into their fields.
  void Credentials(const vyrsim::TSimModule& aModule) {
    FForm.Run([&] {
      for (const auto& [field, value] : aModule.CredentialFields()) FForm.EditText(field, value);
    });
  }
  // Start, then wait for the line that says the connection is up.
  void Start(const std::string& aConnected) {
    FForm.Run([&] { FForm.btnStartClick(); });
    ASSERT_TRUE(FErrors.empty()) << FErrors.front();
    ASSERT_TRUE(PumpUntil([&] { return LoggedStart(aConnected); }));
  }

  vyrsim::TVenueSimulator FSim;
};

}  // namespace vyrtest
