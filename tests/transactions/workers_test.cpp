// Worker threads, their result slots and the dispatcher's wait; the automatic
// initialization as the poll thread drives it. A terminal without a terminal
// code fails its initialization at once, without a host.
#include "transactions/workers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/dailycheck.h"
#include "core/autoinit.h"
#include "base/log.h"
#include "base/state.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "support/process.h"
#include "support/testing.h"
#include "transactions/transactions.h"

using testing_support::ReadAll;
using testing_support::RecordingUi;
using testing_support::ScopedUi;
using testing_support::TempDir;
using testing_support::WaitFor;

namespace {

class Workers : public ::testing::Test {
 protected:
  void SetUp() override {
    dir.UseAsWorkingDir();
    ASSERT_EQ(POS_iSetStoreDir(dir.path()), 0);
    ASSERT_EQ(POS_iDBOpen(0, nullptr), 0);
    gstPfix = PfixRec{};  // no terminal code: the initialization fails at once
    gstOper = OperRec{};
    gstInit = InitRec{};
    gstInit.COM_TIPOCON1 = '2';
    gstTransTimings.initRetryPauseBound = 10;
  }
  void TearDown() override {
    JoinWorkers();
    SetWorkerCreateFails(false);
    gstTransTimings = TransTimings{};
    POS_DBClose(-1);
    gbSilencioso = false;
    gbEmAutoInit = false;
    giEncerrando = 0;
  }
  TempDir dir;
  RecordingUi ui;
  ScopedUi scoped{&ui};
};

TEST_F(Workers, InitializationWorkerFillsItsSlotAndClearsItsFlag) {
  giLastInit = 12345;
  EXPECT_EQ(iDoInit(THREAD_WORKER), 1);
  EXPECT_EQ(giLastInit.load(), 1);
  EXPECT_FALSE(gbEmInicializacao.load());
  ASSERT_FALSE(ui.boxes().empty());
  EXPECT_EQ(ui.boxes().back().text, "Terminal NÃO Configurado");
  ASSERT_FALSE(ui.statuses().empty());
  EXPECT_EQ(ui.statuses().back(), " ");
}

TEST_F(Workers, ActivityFlagIsSetWhenTheStartReturns) {
  // The dispatcher may poll right away; the worker must already count as busy.
  giLastInit = 0;
  ASSERT_TRUE(StartInicThread());
  bool seenBusy = gbEmInicializacao.load();
  ASSERT_TRUE(WaitFor([] { return !gbEmInicializacao.load(); }, 10000));
  WaitWorker(gbEmInicializacao);
  EXPECT_TRUE(seenBusy);
  EXPECT_EQ(giLastInit.load(), 1);
}

TEST_F(Workers, ThreadThatCannotBeCreated) {
  SetWorkerCreateFails(true);
  giLastInit = 77;
  EXPECT_EQ(iDoInit(THREAD_WORKER), -1);
  EXPECT_EQ(giLastInit.load(), 77);
  EXPECT_FALSE(gbEmInicializacao.load());
  EXPECT_NE(ReadAll(LogFilePath()).find("iDoInit: Erro ao criar o processo InicThread: "), std::string::npos);

  EXPECT_FALSE(StartAutoThread());
  EXPECT_FALSE(gbEmAutorizacao.load());
  WorkerStartFailed("AutoThread");
  ASSERT_EQ(ui.boxes().size(), 1u);
  EXPECT_EQ(ui.boxes()[0].text, "Erro ao criar o processo AutoThread !");
  EXPECT_EQ(ui.boxes()[0].caption, "Zoltara - Sistema PDV");
  EXPECT_EQ(giEncerrando.load(), 2);
  EXPECT_EQ(ui.quits(), 1);
}

TEST_F(Workers, ValidationReportsTheFailingStep) {
  std::vector<std::string> texts;
  std::mutex mu;
  bool okEnabled = false;
  std::string okText;
  ValidationView view;
  view.status = [&](const std::string& t) {
    std::lock_guard<std::mutex> l(mu);
    texts.push_back(t);
  };
  view.enable_ok = [&] { okEnabled = true; };
  view.ok_text = [&](const std::string& t) { okText = t; };
  ASSERT_TRUE(StartValCThread(view));
  ASSERT_TRUE(WaitFor([] { return !gbEmValidacao.load(); }, 10000));
  JoinWorkers();
  EXPECT_EQ(texts, (std::vector<std::string>{"Inicialização", "Erro na Comunicação com Gestor"}));
  EXPECT_FALSE(okEnabled);
  EXPECT_EQ(okText, "OK");
}

TEST_F(Workers, AutomaticInitializationRunsQuietlyAndIsNoticedByTheNextCall) {
  AutoInit(THREAD_WORKER);
  EXPECT_TRUE(gbEmAutoInit.load());
  ASSERT_TRUE(WaitFor([] { return !gbEmInicializacao.load(); }, 10000));
  // Quiet: the failure reached the log and the last error text, not a box.
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_TRUE(gbSilencioso.load());
  EXPECT_EQ(LastErrorText().substr(0, 24), "Terminal N O Configurado");

  AutoInit(THREAD_WORKER);
  EXPECT_FALSE(gbEmAutoInit.load());
  EXPECT_FALSE(gbSilencioso.load());
  std::string log = ReadAll(LogFilePath());
  EXPECT_NE(log.find("AutoInit: Necessidade de Inicializacao detectada"), std::string::npos);
  EXPECT_NE(log.find("AutoInit: Inicializacao Automatica com ERRO:1"), std::string::npos);

  // Still due: the next hourly call starts another one.
  AutoInit(THREAD_WORKER);
  EXPECT_TRUE(gbEmAutoInit.load());
  ASSERT_TRUE(WaitFor([] { return !gbEmInicializacao.load(); }, 10000));
  AutoInit(THREAD_WORKER);
  EXPECT_FALSE(gbEmAutoInit.load());
}

TEST_F(Workers, AutomaticInitializationThatCannotStartLeavesTheTerminalAsItWas) {
  SetWorkerCreateFails(true);
  AutoInit(THREAD_WORKER);
  EXPECT_FALSE(gbEmAutoInit.load());
  EXPECT_FALSE(gbSilencioso.load());
  EXPECT_NE(ReadAll(LogFilePath()).find("AutoInit: Erro ao criar o processo InicThread: "), std::string::npos);
}

}  // namespace
