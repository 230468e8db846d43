#include "vyrTextConsole.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <condition_variable>
#include <istream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "vyrFiles.h"
#include "vyrPlatform_Exceptions.h"
#include "vyrText.h"

namespace vyr {

namespace {

using namespace std::chrono_literals;

// Error lines name what was wrong, never what was typed: a mistyped or pasted line may be a secret.
constexpr std::string_view cErrUnknownConsoleCommand = "Unknown console command (type \"help\")";
constexpr std::string_view cErrUnknownPage = "Unknown page (type \"pages\" for the list)";
constexpr std::string_view cErrUnknownCommand = "Unknown command (type \"commands\" for the list)";
constexpr std::string_view cErrUnknownField = "Unknown field (type \"fields\" for the list)";
constexpr std::string_view cErrMissing = "%s needs %s";
constexpr std::string_view cErrBadSeconds = "wait needs a number of seconds";
constexpr std::string_view cErrWaitForTimedOut = "no matching log line within %s s";
constexpr std::string_view cErrReadFile = "setfile could not read the file";
constexpr std::string_view cErrPemUnfinished = "the PEM block ended without its END line; the field was not set";
constexpr std::string_view cErrPemTooLong = "the PEM block is longer than 64 KiB; the field was not set";

constexpr std::size_t cMaxPemBlock = 64 * 1024;  // far beyond any key; a missing END line must not grow without end

constexpr double cMaxSeconds = 24.0 * 3600;       // longer waits are typing errors
constexpr double cDefaultWaitForSeconds = 10;
constexpr auto cIdleWait = std::chrono::milliseconds(500);  // a wake-up post ends it early

constexpr std::string_view cHelp =
    "Commands (names and captions match in any letter case):\n"
    "  pages                   the pages and their sub-pages; * marks the active ones\n"
    "  show PAGE[/SUBPAGE]     show a page or sub-page by control name or caption\n"
    "  fields                  the connection panel's fields, then the active page's, as name = value\n"
    "  commands                the panel's and the active page's commands, as name: caption\n"
    "  set FIELD VALUE         set a field (the rest of the line is the value; checks take 1/0)\n"
    "  set FIELD -----BEGIN ...-----\n"
    "                          a PEM block (a pasted key): the lines up to its END line, joined\n"
    "  setfile FIELD PATH      set a field to the contents of a file (without its last line break)\n"
    "  press COMMAND           press a command by control name or caption\n"
    "  start, stop             the panel's Start and Stop\n"
    "  send TEXT               send TEXT over the open connection\n"
    "  wait SECONDS            keep delivering events for that long\n"
    "  waitfor TEXT [SECONDS]  wait for a new log line containing TEXT (default 10 s)\n"
    "  help, quit";

std::string_view TrimView(std::string_view aText) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!aText.empty() && blank(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && blank(aText.back())) aText.remove_suffix(1);
  return aText;
}

// The first word of aLine and everything after the blank that ends it, untouched.
std::pair<std::string_view, std::string_view> SplitWord(std::string_view aLine) {
  const auto end = aLine.find_first_of(" \t");
  if (end == std::string_view::npos) return {aLine, {}};
  return {aLine.substr(0, end), aLine.substr(end + 1)};
}

// Text from elsewhere (a server, a venue) as the terminal should show it: control characters other
// than tab, and the C1 controls, written out as escapes so they cannot drive the terminal.
std::string VisibleText(std::string_view aText) {
  static constexpr char cHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(aText.size());
  for (std::size_t i = 0; i < aText.size(); ++i) {
    const auto c = static_cast<unsigned char>(aText[i]);
    if ((c < 0x20 && c != '\t') || c == 0x7F) {
      ((out += "\\x") += cHex[c >> 4]) += cHex[c & 15];
    } else if (c == 0xC2 && i + 1 < aText.size() && static_cast<unsigned char>(aText[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(aText[i + 1]) <= 0x9F) {  // U+0080..U+009F in UTF-8
      const auto c1 = static_cast<unsigned char>(aText[++i]);
      ((out += "\\u00") += cHex[c1 >> 4]) += cHex[c1 & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// "-----BEGIN LABEL-----" gives "-----END LABEL-----"; anything else gives "".
std::string PemEndLine(std::string_view aLine) {
  constexpr std::string_view cBegin = "-----BEGIN ", cDashes = "-----";
  if (!aLine.starts_with(cBegin) || !aLine.ends_with(cDashes) || aLine.size() <= cBegin.size() + cDashes.size())
    return {};
  return "-----END " + std::string(aLine.substr(cBegin.size(), aLine.size() - cBegin.size() - cDashes.size())) +
         "-----";
}

std::optional<double> SecondsOf(std::string_view aText) {
  try {
    const double seconds = TextToFloat(std::string(aText));
    if (seconds >= 0 && seconds <= cMaxSeconds) return seconds;
  } catch (const TvyrException&) {
    // not a number: the caller decides what the word is
  }
  return std::nullopt;
}

std::chrono::milliseconds ToDuration(double aSeconds) {
  return std::chrono::milliseconds(static_cast<std::int64_t>(aSeconds * 1000));
}

std::string SecondsText(double aSeconds) {
  auto text = std::to_string(aSeconds);
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

// Reads the input on a thread of its own, one line at a time and only when asked, so that a line
// is never taken from the input before the previous command has finished (and after "quit" the
// reader is not left blocked in a read that only the user could end).
class TvyrLineReader {
public:
  enum class TResult { lrNone, lrLine, lrEnd };

  TvyrLineReader(std::istream& aIn, std::function<void()> aOnReady)
      : FIn(aIn), FOnReady(std::move(aOnReady)), FThread([this](std::stop_token aStop) { Run(aStop); }) {}

  void Request() {
    {
      std::scoped_lock lock(FLock);
      FWanted = true;
    }
    FWake.notify_one();
  }

  TResult Take(std::string& aLine) {
    std::scoped_lock lock(FLock);
    if (FLine) {
      aLine = std::move(*FLine);
      FLine.reset();
      return TResult::lrLine;
    }
    return FEnd ? TResult::lrEnd : TResult::lrNone;
  }

private:
  void Run(std::stop_token aStop) {
    for (;;) {
      {
        std::unique_lock lock(FLock);
        FWake.wait(lock, aStop, [this] { return FWanted; });
        if (aStop.stop_requested()) return;
      }
      std::string line;
      const bool got = static_cast<bool>(std::getline(FIn, line));
      {
        std::scoped_lock lock(FLock);
        FWanted = false;
        if (got)
          FLine = std::move(line);
        else
          FEnd = true;
      }
      FOnReady();
      if (!got) return;
    }
  }

  std::istream& FIn;
  std::function<void()> FOnReady;
  std::mutex FLock;  // guards FWanted, FLine and FEnd
  std::condition_variable_any FWake;
  bool FWanted = false;
  std::optional<std::string> FLine;
  bool FEnd = false;
  std::jthread FThread;  // last: starts after the fields it uses, joined before they go
};

class TvyrTextConsole {
public:
  TvyrTextConsole(TfrmWebSocketClient& aForm, TvyrMessageLoop& aLoop, std::ostream& aOut)
      : FForm(aForm), FLoop(aLoop), FOut(aOut) {
    FForm.OnLog = [this](const std::string& aLine) { Print(VisibleText(aLine)); };
    FForm.OnErrorReport = [this](const std::string& aMessage) { Print("error: " + VisibleText(aMessage)); };
  }
  ~TvyrTextConsole() {
    FForm.OnLog = nullptr;
    FForm.OnErrorReport = nullptr;
  }
  TvyrTextConsole(const TvyrTextConsole&) = delete;
  TvyrTextConsole& operator=(const TvyrTextConsole&) = delete;

  void Print(std::string_view aLine) { FOut << aLine << '\n' << std::flush; }

  // Runs one input line; false after "quit".
  bool Execute(std::string_view aLine);

  int ExitStatus() const { return FTimedOut ? 1 : 0; }
  // The input ended: a PEM block still being read is reported, not set.
  void EndOfInput();

private:
  void Pages();
  void PrintSubPages(const TvyrFormPage& aPage, const std::string& aIndent);
  void Fields();
  void PrintFields(const TvyrFormPage& aPage, const std::string& aTitle);
  void Commands();
  void PrintCommands(const TvyrFormPage& aPage);
  void Show(std::string_view aArgs);
  void Set(std::string_view aArgs);
  void SetFile(std::string_view aArgs);
  // A line of a PEM block being read for "set"; sets the field after the END line.
  void PemLine(std::string_view aLine);
  void Press(std::string_view aArgs);
  void Wait(std::string_view aArgs);
  void WaitFor(std::string_view aArgs);
  bool FindLogLine(const std::string& aText);

  TfrmWebSocketClient& FForm;
  TvyrMessageLoop& FLoop;
  std::ostream& FOut;
  std::size_t FWaitFrom = 0;  // waitfor looks at log lines from here on
  // A PEM block being read: its field, the lines so far and the line that ends it.
  std::string FPemField, FPemText, FPemEnd;
  bool FTimedOut = false;
};

bool TvyrTextConsole::Execute(std::string_view aLine) {
  auto line = aLine;
  if (line.ends_with('\r')) line.remove_suffix(1);  // input with CR LF line ends
  if (!FPemEnd.empty()) {  // inside a pasted key: no line of it is a command, none is shown
    PemLine(line);
    return true;
  }
  const auto start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos) return true;
  line.remove_prefix(start);
  const auto [word, args] = SplitWord(line);
  if (word.front() == '#') return true;  // comments in scripts
  if (SameTextAscii(word, "quit") || SameTextAscii(word, "exit")) return false;
  FForm.Run([&, word = word, args = args] {
    if (SameTextAscii(word, "help")) return Print(cHelp);
    if (SameTextAscii(word, "pages")) return Pages();
    if (SameTextAscii(word, "show")) return Show(args);
    if (SameTextAscii(word, "fields")) return Fields();
    if (SameTextAscii(word, "commands")) return Commands();
    if (SameTextAscii(word, "set")) return Set(args);
    if (SameTextAscii(word, "setfile")) return SetFile(args);
    if (SameTextAscii(word, "press")) return Press(args);
    if (SameTextAscii(word, "start")) return FForm.btnStartClick();
    if (SameTextAscii(word, "stop")) return FForm.btnStopClick();
    if (SameTextAscii(word, "send")) return FForm.WSClient().WriteData(std::string(args));
    if (SameTextAscii(word, "wait")) return Wait(args);
    if (SameTextAscii(word, "waitfor")) return WaitFor(args);
    throw TvyrException(std::string(cErrUnknownConsoleCommand));
  });
  return true;
}

void TvyrTextConsole::Pages() {
  for (const auto& page : FForm.Pages()) {
    Print(std::string(page.get() == FForm.ActivePage() ? "* " : "  ") + page->Name + ": " + page->Caption);
    PrintSubPages(*page, "    ");
  }
}

void TvyrTextConsole::PrintSubPages(const TvyrFormPage& aPage, const std::string& aIndent) {
  for (std::size_t i = 0; i < aPage.SubPages.size(); ++i) {
    const auto& sub = *aPage.SubPages[i];
    Print(aIndent + (i == aPage.ActiveSubPage ? "* " : "  ") + sub.Name + ": " + sub.Caption);
    PrintSubPages(sub, aIndent + "    ");
  }
}

void TvyrTextConsole::Fields() {
  PrintFields(FForm.Panel(), "connection panel");
  if (const auto* page = FForm.ActivePage()) PrintFields(*page, page->Caption);
}

void TvyrTextConsole::PrintFields(const TvyrFormPage& aPage, const std::string& aTitle) {
  if (!aPage.Fields.empty()) {
    Print("[" + aTitle + "]");
    for (const auto& name : aPage.Fields) Print(name + " = " + FForm.Field(name).DisplayText());
  }
  for (const auto& sub : aPage.SubPages) PrintFields(*sub, aTitle + "/" + sub->Caption);
}

void TvyrTextConsole::Commands() {
  PrintCommands(FForm.Panel());
  if (const auto* page = FForm.ActivePage()) PrintCommands(*page);
}

void TvyrTextConsole::PrintCommands(const TvyrFormPage& aPage) {
  for (const auto& name : aPage.Commands)
    if (const auto* command = FForm.FindCommand(name)) Print(name + ": " + command->Caption);
  for (const auto& sub : aPage.SubPages) PrintCommands(*sub);
}

void TvyrTextConsole::Show(std::string_view aArgs) {
  const auto text = TrimView(aArgs);
  if (text.empty()) throw TvyrException(FormatText(cErrMissing, {"show", "a page"}));
  auto* page = FForm.FindPage(text);
  if (!page) throw TvyrException(std::string(cErrUnknownPage));
  FForm.ShowPage(*page);
}

void TvyrTextConsole::Set(std::string_view aArgs) {
  const auto [name, value] = SplitWord(aArgs);
  if (name.empty()) throw TvyrException(FormatText(cErrMissing, {"set", "a field"}));
  if (!FForm.FindField(name)) throw TvyrException(std::string(cErrUnknownField));
  const auto first = TrimView(value);
  if (auto end = PemEndLine(first); !end.empty()) {  // the first line of a pasted key: read up to its end
    FPemField = std::string(name);
    FPemText = std::string(first);
    FPemEnd = std::move(end);
    return;
  }
  FForm.EditValue(name, std::string(value));
}

void TvyrTextConsole::PemLine(std::string_view aLine) {
  const auto line = TrimView(aLine);
  FPemText += '\n';
  FPemText += line;
  const bool done = line == FPemEnd;
  const bool tooLong = !done && FPemText.size() > cMaxPemBlock;
  if (!done && !tooLong) return;
  std::string field = std::move(FPemField), text = std::move(FPemText);
  FPemField.clear();
  FPemText.clear();
  FPemEnd.clear();
  FForm.Run([&] {
    if (tooLong) throw TvyrException(std::string(cErrPemTooLong));
    FForm.EditValue(field, text);
  });
  std::fill(text.begin(), text.end(), '\0');  // the key's lines, gone as soon as they are set
}

void TvyrTextConsole::EndOfInput() {
  if (FPemEnd.empty()) return;
  std::fill(FPemText.begin(), FPemText.end(), '\0');
  FPemField.clear();
  FPemText.clear();
  FPemEnd.clear();
  Print("error: " + std::string(cErrPemUnfinished));
}

void TvyrTextConsole::SetFile(std::string_view aArgs) {
  const auto [name, path] = SplitWord(aArgs);
  const auto file = TrimView(path);
  if (name.empty() || file.empty()) throw TvyrException(FormatText(cErrMissing, {"setfile", "a field and a file"}));
  if (!FForm.FindField(name)) throw TvyrException(std::string(cErrUnknownField));
  auto read = ReadRegularFile(std::string(file), cMaxSettingsFileSize);
  if (!read) throw TvyrException(std::string(cErrReadFile));
  std::string value = std::move(*read);
  if (value.ends_with('\n')) value.pop_back();  // the file's last line break is not part of the value
  if (value.ends_with('\r')) value.pop_back();
  FForm.EditValue(name, value);
  std::fill(value.begin(), value.end(), '\0');
}

void TvyrTextConsole::Press(std::string_view aArgs) {
  const auto text = TrimView(aArgs);
  if (text.empty()) throw TvyrException(FormatText(cErrMissing, {"press", "a command"}));
  auto* command = FForm.FindCommand(text);
  if (!command) throw TvyrException(std::string(cErrUnknownCommand));
  FForm.Press(*command);
}

void TvyrTextConsole::Wait(std::string_view aArgs) {
  const auto text = TrimView(aArgs);
  const auto seconds = SecondsOf(text);
  if (!seconds) throw TvyrException(std::string(cErrBadSeconds));
  FLoop.PumpUntil([] { return false; }, ToDuration(*seconds));
}

bool TvyrTextConsole::FindLogLine(const std::string& aText) {
  // FWaitFrom counts lines since the start: the window keeps only the last ones.
  const auto& log = FForm.memoLog();
  const std::size_t dropped = FForm.LogLinesDropped();
  for (std::size_t i = std::max(FWaitFrom, dropped) - dropped; i < log.size(); ++i)
    if (log[i].find(aText) != std::string::npos) {
      FWaitFrom = dropped + i + 1;
      return true;
    }
  return false;
}

void TvyrTextConsole::WaitFor(std::string_view aArgs) {
  auto text = TrimView(aArgs);
  double seconds = cDefaultWaitForSeconds;
  // A last word that is a number is the time limit; the text before it may hold blanks.
  if (const auto blank = text.find_last_of(" \t"); blank != std::string_view::npos)
    if (const auto limit = SecondsOf(text.substr(blank + 1))) {
      seconds = *limit;
      text = TrimView(text.substr(0, blank));
    }
  if (text.empty()) throw TvyrException(FormatText(cErrMissing, {"waitfor", "a text"}));
  const std::string wanted(text);
  if (FLoop.PumpUntil([&] { return FindLogLine(wanted); }, ToDuration(seconds))) return;
  FTimedOut = true;
  Print("error: " + FormatText(cErrWaitForTimedOut, {SecondsText(seconds)}));
}

}  // namespace

int RunTextConsole(std::istream& aIn, std::ostream& aOut, const std::function<void(TfrmWebSocketClient&)>& aSetup) {
  auto loop = std::make_shared<TvyrMessageLoop>();
  loop->BindToCurrentThread();
  TfrmWebSocketClient form(loop);
  TvyrTextConsole console(form, *loop, aOut);
  console.Print(form.Caption() + ": type \"help\" for the commands");
  if (aSetup) form.Run([&] { aSetup(form); });
  form.Run([&] { form.FormCreate(); });
  form.Run([&] { form.FormShow(); });

  // A tied input flushes its output before each read, from the reader thread while this thread
  // prints; every printed line is flushed anyway, so the tie goes for the session.
  const std::unique_ptr<std::ostream, std::function<void(std::ostream*)>> tie(
      aIn.tie(nullptr), [&aIn](std::ostream* aTied) { aIn.tie(aTied); });
  // The reader only wakes the loop; lines are run here, one at a time, between events.
  TvyrLineReader reader(aIn, [loop] { loop->Post([] {}); });
  reader.Request();
  for (bool running = true; running;) {
    std::string line;
    switch (reader.Take(line)) {
      case TvyrLineReader::TResult::lrLine:
        loop->ProcessMessages();  // what arrived before the line is shown before its effects
        running = console.Execute(line);
        if (running) reader.Request();
        break;
      case TvyrLineReader::TResult::lrEnd:
        running = false;
        break;
      case TvyrLineReader::TResult::lrNone:
        loop->WaitAndProcess(cIdleWait);
        break;
    }
  }
  console.EndOfInput();
  form.Run([&] { form.FormClose(); });
  loop->ProcessMessages();  // the last events (a disconnect) still reach the log
  return console.ExitStatus();
}

}  // namespace vyr
