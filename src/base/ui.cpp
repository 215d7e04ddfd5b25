/*
 * Keeps one process-wide interface pointer and the headless answers. GetUi and SetUi share an
 * atomic pointer that starts at the static headless instance. SetUi(nullptr) puts the headless
 * instance back, so GetUi never dereferences null. The download calls are defined on the base
 * class, so any interface that does not override them only logs.
 */
#include "base/ui.h"

#include <atomic>

#include "base/log.h"
#include "base/state.h"

namespace {
HeadlessUi g_headless;
std::atomic<Ui*> g_ui{&g_headless};
}  // namespace

Ui& GetUi() { return *g_ui.load(); }
void SetUi(Ui* ui) { g_ui.store(ui ? ui : &g_headless); }

void HeadlessUi::StatusText(int part, const std::string& text) {
  // Only part 0 is logged, and only when the text is neither empty nor a single blank. Those two
  // values come through when the text is cleared.
  if (part == 0 && !text.empty() && text != " ") Log(THREAD_GUI, "Status: %s", text.c_str());
}

int HeadlessUi::MessageBox(const std::string& text, const std::string& caption, unsigned style) {
  int answer = IDOK;
  // The low four bits choose the button set. A yes/no box answers IDYES, or IDNO when
  // MB_DEFBUTTON2 is set. Every other set, including MB_OKCANCEL, answers IDOK.
  if ((style & 0xF) == MB_YESNO) answer = (style & MB_DEFBUTTON2) ? IDNO : IDYES;
  Log(THREAD_GUI, "Ui: MessageBox [%s] %s -> %d", caption.c_str(), text.c_str(), answer);
  return answer;
}

void HeadlessUi::Beep(unsigned, unsigned) {}

void HeadlessUi::MenuState(int, bool) {}

int HeadlessUi::ChooseDependent(const std::vector<std::string>& names) {
  Log(THREAD_GUI, "Ui: escolha de dependente (%zu) sem operador", names.size());
  return -1;
}

void HeadlessUi::Quit() {
  Log(THREAD_GUI, "Ui: Quit");
  RequestStop();
}

int HeadlessUi::ManualPrice(std::int64_t*) {
  Log(THREAD_GUI, "Ui: digitação de preço sem operador");
  return 0;
}

void Ui::DownloadOpen() { Log(THREAD_UPDATE, "Ui: File Download aberta"); }

void Ui::DownloadProgress(int percent, const std::string& status, const std::string& message) {
  Log(THREAD_UPDATE, "Ui: File Download %d%% %s - %s", percent, status.c_str(), message.c_str());
}

void Ui::DownloadClose() { Log(THREAD_UPDATE, "Ui: File Download fechada"); }
