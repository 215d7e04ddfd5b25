// Price lookup through real price libraries and chain components, loaded by
// the helper process: every library mode, the load and unload, the
// libraries that fault, hang or answer garbage, and the customer lookup.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "base/state.h"
#include "platform/fs.h"
#include "price/chain_component.h"
#include "price/libhost.h"
#include "price/pricelookup.h"
#include "price/pricework.h"
#include "support/testing.h"
#include "store/params.h"

using testing_support::JoinedLog;
using testing_support::ReadAll;
using testing_support::RecordingUi;
using testing_support::ScopedUi;
using testing_support::TempDir;

namespace {

const std::string kLibs = PRICELIB_DIR;
constexpr const char* kKnown = "7891234567895";

class PriceLibraries : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsWorkingDir();
    SetLibraryHostProgram(ZOLT_BINARY_DIR "/zolt-pdv-pricehost");
    SetPriceCallTimeouts(PRICE_CALL_TIMEOUT_MS, CUSTOMER_SEARCH_TIMEOUT_MS);
    ::setenv("ZOLT_TEST_PRICELOG", dir.File("calls.log").c_str(), 1);
    *EditPfix() = PfixRec{};
    Settings().gbDigitaPreco = false;
  }
  void TearDown() override {
    DescarregaDll(0);
    ::unsetenv("ZOLT_TEST_PRICELOG");
    ::unsetenv("ZOLT_TEST_CUSTOMER");
    Settings().gbDigitaPreco = false;
  }
  // Sets the mode and the library directory (or file).
  void Use(int mode, const std::string& dllCiac) {
    EditPfix()->PFIX_CONS_PREC = static_cast<std::uint8_t>(mode);
    Settings().gszPathDllCiac = dllCiac;
  }
  // A directory of this test where `name` is the given library.
  std::string LinkedAs(const std::string& library, const std::string& name) {
    std::string d = dir.File("lib");
    platform::MakeDirs(d);
    EXPECT_EQ(::symlink(library.c_str(), (d + "/" + name).c_str()), 0);
    return d;
  }
  int Lookup(const std::string& product, PriceInfo* p) { return iSolicitaPreco(0, "0000012", product, p); }
  std::string Calls() const { return ReadAll(dir.File("calls.log")); }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  TempDir dir;
  RecordingUi ui;
  ScopedUi scoped{&ui};
};

TEST_F(PriceLibraries, EveryLibraryModeFindsAKnownProduct) {
  struct Case {
    int mode;
    std::string dll;
    const char* via;
    PriceInfo want;
    const char* call;  // what the library saw
  } cases[] = {
      {2, kLibs + "/siac", "Solicitacao de Preco via CIAC",
       {"00000000", "DIPIRONA 500MG 10 COMPRIMIDOS      ", "0001990", "0001500"},
       "price [] 7891234567895 0 0 0 1"},
      {7, kLibs + "/dsp", "Solicitacao de Preco via DLL-DSP",
       {"00000000", "PARACETAMOL 750MG                  ", "0002490", "0002100"},
       "price [0] 7891234567895 0 0 0 1 own-dir=1"},
      {5, kLibs + "/standard", "Solicitacao de Preco via DLL Padrão Quorvian",
       {"00000012", "AMOXICILINA 500MG 21 CAPSULAS           ", "0002590", "0002190"}, "price 79 7891234567895"},
      {4, kLibs + "/component", "Solicitacao de Preco via DLL Drogao",
       {"", "LOSARTANA 50MG 30 COMPRIMIDOS      ", "0003590", "0002990"}, "price [] 7891234567895 0000 []"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Use(c.mode, c.dll);
    ASSERT_EQ(iCarregaDll(0), 0);
    PriceInfo p;
    EXPECT_EQ(Lookup(kKnown, &p), PRECO_OBTIDO);
    EXPECT_EQ(p.category, c.want.category);
    EXPECT_EQ(p.description, c.want.description);
    EXPECT_EQ(p.pmc, c.want.pmc);
    EXPECT_EQ(p.store, c.want.store);
    EXPECT_TRUE(Has(Calls(), c.call)) << Calls();
    const std::string log = JoinedLog();
    EXPECT_TRUE(Has(log, c.via));
    EXPECT_TRUE(Has(log, "Dados Recebidos: EAN  :7891234567895                 Prod.:0000012"));
    DescarregaDll(0);
  }
}

TEST_F(PriceLibraries, LoadLogsEachStepAndUnloadLogsOff) {
  Use(2, kLibs + "/siac");
  ASSERT_EQ(iCarregaDll(0), 0);
  DescarregaDll(0);
  const std::string log = JoinedLog();
  const char* steps[] = {"iCarregaDll: szPath : " PRICELIB_DIR "/siac/ScCep32.so",
                         "Library Version 5.0.2.1",
                         "iCarregaDll: Carregada!",
                         "iCarregaDll: CIAC iCEPLogon!",
                         "iCarregaDll: CIAC iCEPLogoff!",
                         "iCarregaDll: CIAC iCEPLeProdAssoc!",
                         "iCarregaDll: CIAC iCEPLeProdCateg!",
                         "iCarregaDll: CIAC iCEPLogon: 0",
                         "iCarregaDll: Finalizada OK"};
  std::size_t at = 0;
  for (const char* step : steps) {
    std::size_t found = log.find(step, at);
    ASSERT_NE(found, std::string::npos) << step;
    at = found;
  }
  EXPECT_EQ(Calls(), "logon KoVu****\nlogoff\nunload\n");

  // The DSP library logs on and off from inside its own directory.
  Use(7, kLibs + "/dsp");
  ASSERT_EQ(iCarregaDll(0), 0);
  DescarregaDll(0);
  EXPECT_TRUE(Has(Calls(), "logon Api Usuario own-dir=1\nlogoff own-dir=1\n")) << Calls();
  // A library whose file name carries no version still loads.
  Use(5, kLibs + "/standard");
  ASSERT_EQ(iCarregaDll(0), 0);
  EXPECT_TRUE(Has(JoinedLog(), "ERROR: Getting Version ScCep32/DLL-IG!"));
}

TEST_F(PriceLibraries, LoadFailures) {
  struct Case {
    int mode;
    std::string dll;
    const char* logged;
  } cases[] = {
      {2, dir.File("nowhere"), "ERROR: Loading library ScCep32/DLL-IG! ("},
      {2, LinkedAs(kLibs + "/standard/PrecoQuorvian.so", "ScCep32.so"), "ERROR: Loading proc CIAC CEPLogon!"},
      {7, LinkedAs(kLibs + "/siac/ScCep32.so", "ItApClidll.so"), "ERROR: Loading proc itConsultarPreco!"},
      {7, dir.File("nowhere"), "iCarregaDll: diretório"},
      {5, kLibs + "/siac", "ERROR: Loading library ScCep32/DLL-IG! ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    Use(c.mode, c.dll);
    EXPECT_EQ(iCarregaDll(0), 1);
    EXPECT_TRUE(Has(JoinedLog(), c.logged));
    DescarregaDll(0);
  }
  // The chain's component is created for each lookup: nothing to load.
  Use(4, dir.File("nowhere"));
  EXPECT_EQ(iCarregaDll(0), 0);
}

TEST_F(PriceLibraries, LibraryFileNamedByTheSetting) {
  struct Case {
    int mode;
    const char* setting;
    const char* path;
  } cases[] = {
      {5, "/opt/precos", "/opt/precos/PrecoQuorvian.so"}, {5, "/opt/precos/Tabela.DLL", "/opt/precos/Tabela.DLL"},
      {5, "/opt/precos/tabela.so", "/opt/precos/tabela.so"}, {2, "/opt/precos/", "/opt/precos/ScCep32.so"},
      {7, "/opt/precos", "/opt/precos/ItApClidll.so"},
  };
  for (const Case& c : cases) {
    Use(c.mode, c.setting);
    EXPECT_EQ(PriceLibraryPath(), c.path) << c.setting;
  }
  // A file named "*.DLL" is loaded as it is.
  Use(5, LinkedAs(kLibs + "/standard/PrecoQuorvian.so", "Precos.DLL") + "/Precos.DLL");
  ASSERT_EQ(iCarregaDll(0), 0);
  PriceInfo p;
  EXPECT_EQ(Lookup(kKnown, &p), PRECO_OBTIDO);
}

TEST_F(PriceLibraries, StandardLibraryResults) {
  Use(5, kLibs + "/standard");
  ASSERT_EQ(iCarregaDll(0), 0);
  Settings().gbDigitaPreco = true;
  ui.manual_price = 4321;
  struct Case {
    const char* product;
    int result;
    const char* store;
    int manual;  // manual price screens opened by then
  } cases[] = {
      {"7890000000002", PRECO_NAO_OBTIDO, "0000000", 0},  // no price at all: no typing either
      {"7890000000019", PRECO_OBTIDO, "0000990", 0},      // a store price is enough
      {"7899999999999", PRECO_OBTIDO, "0004321", 1},      // not found: typed
  };
  for (const Case& c : cases) {
    PriceInfo p;
    EXPECT_EQ(Lookup(c.product, &p), c.result) << c.product;
    EXPECT_EQ(p.store, c.store) << c.product;
    EXPECT_EQ(ui.manual_prices(), c.manual) << c.product;
  }
  EXPECT_TRUE(Has(JoinedLog(), "ERRO: na solicitacao de Preco via DLL Padrão Quorvian: 1"));
}

TEST_F(PriceLibraries, NotFoundFallsBackToTypingOrNothing) {
  Use(2, kLibs + "/siac");
  ASSERT_EQ(iCarregaDll(0), 0);
  PriceInfo p;
  EXPECT_EQ(Lookup("123", &p), PRECO_NAO_OBTIDO);
  EXPECT_EQ(ui.manual_prices(), 0);
  const std::string log = JoinedLog();
  EXPECT_TRUE(Has(log, "ERROR: Executing iCEPLeProdCateg/itConsultarPreco:3"));
  EXPECT_TRUE(Has(log, "Nenhum preco fornecido"));
}

// A library that faults, hangs or writes onto the helper's pipe ends that
// lookup with the library error; the next lookup starts the helper again.
TEST_F(PriceLibraries, MisbehavingLibrariesEndTheLookupNotTheTerminal) {
  SetPriceCallTimeouts(1000, 1000);
  struct Case {
    const char* lib;
    const char* product;
    const char* why;
  } kinds[] = {{"crash", kKnown, "terminou"}, {"hang", kKnown, "sem resposta"}, {"garbage", "1", "resposta inválida"}};
  for (const auto& k : kinds) {
    ::unlink((dir.File("lib/") + "ScCep32.so").c_str());
    ::unlink((dir.File("lib/") + ZOLT_PRICE_COMPONENT_FILE).c_str());
    const std::string so = kLibs + "/" + k.lib + "/misbehave.so";
    struct Mode {
      int mode;
      std::string dll;
      const char* error;
    } modes[] = {
        {2, LinkedAs(so, "ScCep32.so"), "ERROR: Executing iCEPLeProdCateg/itConsultarPreco!"},
        {5, so, "ERROR: Executing dwPrecoQuorvian!"},
        {4, LinkedAs(so, ZOLT_PRICE_COMPONENT_FILE), "iSolicitaPrecoDrogao: Erro em ConsultaPreco:-1"},
    };
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(k.lib) + " mode " + std::to_string(m.mode));
      Use(m.mode, m.dll);
      ASSERT_EQ(iCarregaDll(0), 0);
      Settings().gbDigitaPreco = false;
      PriceInfo p;
      EXPECT_EQ(Lookup(k.product, &p), PRECO_NAO_OBTIDO);
      std::string log = JoinedLog();
      EXPECT_TRUE(Has(log, m.error));
      EXPECT_TRUE(Has(log, k.why));
      // Again, now with typing allowed: the helper is started anew, the
      // library fails the same way and the operator types the price.
      Settings().gbDigitaPreco = true;
      ui.manual_price = 250;
      EXPECT_EQ(Lookup(k.product, &p), PRECO_OBTIDO);
      EXPECT_EQ(p.store, "0000250");
      if (m.mode != 4) {
        EXPECT_TRUE(Has(JoinedLog(), "Biblioteca de preços: carregando novamente"));
      }
      DescarregaDll(0);
    }
  }
}

TEST_F(PriceLibraries, GarbageTextsAreMadeHarmless) {
  Use(2, LinkedAs(kLibs + "/garbage/misbehave.so", "ScCep32.so"));
  ASSERT_EQ(iCarregaDll(0), 0);
  PriceInfo p;
  EXPECT_EQ(Lookup(kKnown, &p), PRECO_OBTIDO);
  EXPECT_EQ(p.description.size(), 35u);
  EXPECT_EQ(p.description.find_first_of("\r\n"), std::string::npos);
  EXPECT_EQ(p.pmc, "0000000");
  EXPECT_EQ(p.store, "0000000");
}

TEST_F(PriceLibraries, RaruriziCustomerLookup) {
  Use(0, kLibs + "/customer");
  struct Case {
    const char* behaviour;
    std::vector<int> answers;  // message boxes, in order
    int result;
    int searches;
    const char* logged;
  } cases[] = {
      {"ok", {IDYES}, 0, 1, "ClienteRarurizi: Cartao : 6037000000000000123"},
      {"ok", {IDNO, IDYES}, 0, 2, "ClienteRarurizi: Localizado: S"},  // not confirmed: searched again
      {"cancel", {}, 1, 1, "ClienteRarurizi: Selecionado CANCEL"},
      {"fail", {IDYES, IDNO}, 1, 2, "ClienteRarurizi: Localizar_Cliente: 80004005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.behaviour);
    ::setenv("ZOLT_TEST_CUSTOMER", c.behaviour, 1);
    ::unlink(dir.File("calls.log").c_str());
    ui.answers.assign(c.answers.begin(), c.answers.end());
    std::string category = "x", card = "y";
    EXPECT_EQ(ClienteRarurizi(0, &category, &card), c.result);
    if (c.result == 0) {
      EXPECT_EQ(card, "6037000000000000123");
      EXPECT_EQ(category, "OURO PLUS CATEGORIA ");
    }
    std::string calls = Calls();
    int searches = 0;
    for (std::size_t at = 0; (at = calls.find("search", at)) != std::string::npos; ++at) ++searches;
    EXPECT_EQ(searches, c.searches);
    EXPECT_TRUE(Has(JoinedLog(), c.logged));
  }
  EXPECT_EQ(ui.boxes()[0].text, "Cartão: 6037000000000000123\rCliente: MARIA DA SILVA\r\rConfirma?");
  EXPECT_EQ(ui.boxes()[0].caption, "Cliente Rarurizi");

  // No component: asked whether to try again; the default is to give up.
  Use(0, dir.File("nowhere"));
  std::string category, card;
  EXPECT_EQ(ClienteRarurizi(0, &category, &card), 1);
  EXPECT_EQ(ui.boxes().back().text, "ERRO na DLL\rDeseja tentar novamente?");
}

// A call that hangs in a library or component is given up from another
// thread at once: the lookup ends without asking the operator anything.
TEST_F(PriceLibraries, CancelEndsAHangingCallAtOnce) {
  struct Case {
    const char* what;
    int mode;
    std::string dll;
    const char* env;      // a variable of the test library, set to "hang"
    const char* hanging;  // what the library notes as it starts to hang
    std::function<int()> call;
    int result;
  } cases[] = {
      {"price", 5, kLibs + "/hang/misbehave.so", nullptr, "misbehave",
       [this] {
         PriceInfo p;
         return Lookup(kKnown, &p);
       },
       PRECO_NAO_OBTIDO},
      {"logon", 2, kLibs + "/siac", "ZOLT_TEST_LOGON", "logon", [] { return iCarregaDll(0); }, 1},
      {"customer search", 0, kLibs + "/customer", "ZOLT_TEST_CUSTOMER", "search",
       [] {
         std::string category, card;
         return ClienteRarurizi(0, &category, &card);
       },
       1},
  };
  Settings().gbDigitaPreco = true;  // a price would be typed, were the lookup not given up
  ui.manual_price = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ::unlink(dir.File("calls.log").c_str());
    if (c.env) ::setenv(c.env, "hang", 1);
    Use(c.mode, c.dll);
    if (c.mode == 5) {
      ASSERT_EQ(iCarregaDll(0), 0);
    }
    const std::size_t boxes = ui.boxes().size();
    auto done = std::async(std::launch::async, c.call);
    for (int i = 0; i < 500 && !Has(Calls(), c.hanging); ++i) ::usleep(10000);
    ASSERT_TRUE(Has(Calls(), c.hanging));
    CancelPriceCalls();
    ASSERT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(done.get(), c.result);
    EXPECT_EQ(ui.manual_prices(), 0);
    EXPECT_EQ(ui.boxes().size(), boxes);
    ResumePriceCalls();
    DescarregaDll(0);
    if (c.env) ::unsetenv(c.env);
  }
}

// The price worker runs its jobs one at a time in the order they came; a
// job cancelled before its turn never runs, and the end of the worker gives
// a hanging job up instead of waiting for it.
TEST_F(PriceLibraries, PriceWorkerKeepsOrderAndEndsWhateverHangs) {
  std::mutex mu;
  std::vector<int> ran;
  auto job = [&](int n) {
    return RunPriceJob([&, n](const std::shared_ptr<PriceJob>&) {
      std::lock_guard<std::mutex> lock(mu);
      ran.push_back(n);
    });
  };
  Use(5, kLibs + "/hang/misbehave.so");
  // The first job hangs in the library until it is cancelled.
  std::atomic<int> hung{0};
  auto first = RunPriceJob([&](const std::shared_ptr<PriceJob>&) {
    PriceInfo p;
    hung = Lookup(kKnown, &p);
  });
  job(1);
  job(2)->Cancel();
  job(3);
  for (int i = 0; i < 500 && !Has(Calls(), "misbehave"); ++i) ::usleep(10000);
  ASSERT_TRUE(Has(Calls(), "misbehave"));
  first->Cancel();
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (ran.size() == 2) break;
    }
    ::usleep(10000);
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
  }
  EXPECT_EQ(hung.load(), PRECO_NAO_OBTIDO);

  // At the end, a job that hangs is given up after the grace time.
  auto last = RunPriceJob([&](const std::shared_ptr<PriceJob>&) {
    PriceInfo p;
    Lookup(kKnown, &p);
  });
  for (int i = 0; i < 500 && Calls().find("misbehave") == Calls().rfind("misbehave"); ++i) ::usleep(10000);
  auto stopped = std::async(std::launch::async, [] { StopPriceWork(100); });
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(last->cancelled());
  // The worker comes back for the next job.
  job(4);
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard<std::mutex> lock(mu);
      if (ran.size() == 3) break;
    }
    ::usleep(10000);
  }
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(ran.back(), 4);
}

TEST(LibraryHostFrames, OnlyWholeFramesAreAccepted) {
  HostMessage m;
  m.op = 3;
  m.ints = {7, -1};
  m.texts = {"abc", std::string("\0\n", 2)};
  const std::string frame = EncodeHostFrame(42, m);
  std::uint32_t seq = 0, len = 0;
  ASSERT_TRUE(DecodeHostHeader(frame.data(), &seq, &len));
  EXPECT_EQ(seq, 42u);
  HostMessage back;
  ASSERT_TRUE(DecodeHostBody(frame.substr(kHostHeaderLen), &back));
  EXPECT_EQ(back.ints, m.ints);
  EXPECT_EQ(back.texts, m.texts);

  const std::string body = frame.substr(kHostHeaderLen);
  EXPECT_FALSE(DecodeHostBody(body.substr(0, body.size() - 1), &back));  // cut short
  EXPECT_FALSE(DecodeHostBody(body + "x", &back));                       // trailing bytes
  std::string bad = frame;
  bad[0] = 'X';
  EXPECT_FALSE(DecodeHostHeader(bad.data(), &seq, &len));  // magic
  std::string huge = frame;
  huge[11] = 0x7F;
  EXPECT_FALSE(DecodeHostHeader(huge.data(), &seq, &len));  // length past the bound
}

// The helper of an executable: beside it (the build tree) when that is an
// executable file, else in the libexec directory of the same prefix (the
// package, also unpacked under another root).
TEST(LibraryHostProgram, BesideTheExecutableElseInLibexec) {
  struct Case {
    const char* name;
    bool beside;      // a helper file beside the executable
    bool executable;  // ... with its execute bit
    bool libexec;     // a helper in <prefix>/libexec/zolt-pdv
    const char* expected;  // under the prefix
  };
  const Case cases[] = {
      {"build tree", true, true, false, "bin/zolt-pdv-pricehost"},
      {"both: beside wins", true, true, true, "bin/zolt-pdv-pricehost"},
      {"package", false, false, true, "libexec/zolt-pdv/zolt-pdv-pricehost"},
      {"not executable beside", true, false, true, "libexec/zolt-pdv/zolt-pdv-pricehost"},
      {"none: where the package puts it", false, false, false, "libexec/zolt-pdv/zolt-pdv-pricehost"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir root;
    const std::string prefix = root.File("usr");
    ASSERT_TRUE(platform::MakeDirs(prefix + "/bin"));
    auto put = [](const std::string& path, bool executable) {
      ASSERT_TRUE(platform::WriteFile(path, "#!/bin/sh\n"));
      ASSERT_EQ(::chmod(path.c_str(), executable ? 0755 : 0644), 0);
    };
    if (c.beside) put(prefix + "/bin/zolt-pdv-pricehost", c.executable);
    if (c.libexec) {
      ASSERT_TRUE(platform::MakeDirs(prefix + "/libexec/zolt-pdv"));
      put(prefix + "/libexec/zolt-pdv/zolt-pdv-pricehost", true);
    }
    const std::string expected = prefix + "/" + c.expected;
    EXPECT_EQ(LibraryHostProgramFor(prefix + "/bin/"), expected);
    EXPECT_EQ(LibraryHostProgramFor(prefix + "/bin"), expected);  // without its trailing '/'
  }
}

}  // namespace
