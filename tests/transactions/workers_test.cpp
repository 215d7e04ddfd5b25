// Worker threads: a transaction handed over as a copy and brought back as an
// outcome, one turn at a time, cancelled, or not started at all; the
// automatic initialization as the poll thread drives it. A terminal without a terminal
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
#include "iso8583/codec.h"
#include "store/database.h"
#include "store/recordfile.h"
#include "support/process.h"
#include "support/tempstore.h"
#include "support/testing.h"
#include "transactions/transactions.h"
#include "store/params.h"

using testing_support::ReadAll;
using testing_support::RecordingUi;
using testing_support::ScopedUi;
using testing_support::TempDir;
using testing_support::WaitFor;

namespace {

class Workers : public testing_support::TempStoreTest {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(TempStoreTest::SetUp());
    *EditPfix() = PfixRec{};  // no terminal code: the initialization fails at once
    *EditOper() = OperRec{};
    *EditInit() = InitRec{};
    EditInit()->COM_TIPOCON1 = LINK_TYPE_TCP;
    CurrentTransTimings().initRetryPauseBound = 10;
  }
  void TearDown() override {
    JoinWorkers();
    SetWorkerCreateFails(false);
    CurrentTransTimings() = TransTimings{};
    TempStoreTest::TearDown();
    gbSilencioso = false;
    gbEmAutoInit = false;
    giEncerrando = 0;
  }
  RecordingUi ui;
  ScopedUi scoped{&ui};
};

TEST_F(Workers, InitializationWorkerHandsBackItsOutcomeAndClearsItsFlag) {
  EXPECT_EQ(iDoInit(THREAD_WORKER), 1);
  EXPECT_FALSE(gbEmInicializacao.load());
  // What the worker reported is the caller's now.
  EXPECT_EQ(LastErrorText().substr(0, 24), "Terminal N O Configurado");
  ASSERT_FALSE(ui.boxes().empty());
  EXPECT_EQ(ui.boxes().back().text, "Terminal NÃO Configurado");
  ASSERT_FALSE(ui.statuses().empty());
  EXPECT_EQ(ui.statuses().back(), " ");
}

// The worker works on its own copy of the caller's transaction: what the
// caller's thread does to its own meanwhile reaches neither the worker nor
// the outcome, and what the worker does reaches the caller only through the
// outcome, in the completion and from Wait.
TEST_F(Workers, TheTransactionIsHandedOverAsACopyAndComesBackAsTheOutcome) {
  TransactionContext() = LotRec{};
  TransactionContext().LOT_NSUPOS = 4321;
  ClearLastError();
  std::mutex mu;
  std::vector<TransactionOutcome> completed;
  std::shared_ptr<RunningTransaction> running =
      StartTransaction(TransactionHere(Worker::kInicThread), [&](const TransactionOutcome& outcome) {
        std::lock_guard<std::mutex> lock(mu);
        completed.push_back(outcome);
      });
  ASSERT_TRUE(running);
  EXPECT_TRUE(gbEmInicializacao.load()) << "busy as soon as the start returns";
  TransactionContext().LOT_NSUPOS = 99;
  const TransactionOutcome& outcome = running->Wait();
  EXPECT_TRUE(running->Done());
  EXPECT_EQ(outcome.result, 1);
  EXPECT_FALSE(outcome.setAside);
  EXPECT_EQ(outcome.data.lastError.substr(0, 24), "Terminal N O Configurado");
  EXPECT_EQ(+TransactionContext().LOT_NSUPOS, 99u);
  EXPECT_EQ(LastErrorText(), std::string(LAST_ERROR_LEN, ' ')) << "nothing of the worker's until taken";
  JoinWorkers();
  ASSERT_EQ(completed.size(), 1u);
  EXPECT_EQ(completed[0].result, 1);
  TakeOutcome(outcome);
  EXPECT_EQ(LastErrorText().substr(0, 24), "Terminal N O Configurado");
}

// Cancelled before its turn came: nothing runs, no message, the outcome says
// it was set aside.
TEST_F(Workers, ATransactionCancelledBeforeItsTurnDoesNothing) {
  std::shared_ptr<RunningTransaction> running;
  {
    TransactionTurn busy;  // another transaction has the link
    running = StartTransaction(TransactionHere(Worker::kInicThread));
    ASSERT_TRUE(running);
    running->Cancel();
  }
  const TransactionOutcome& outcome = running->Wait();
  EXPECT_TRUE(outcome.setAside);
  EXPECT_EQ(outcome.result, ISO8583_CANCEL);
  JoinWorkers();
  EXPECT_TRUE(ui.boxes().empty());
  EXPECT_EQ(ReadAll(LogFilePath()).find("Init: "), std::string::npos) << "the initialization never began";
  EXPECT_NE(ReadAll(LogFilePath()).find("InicThread: transacao abandonada, resposta descartada"), std::string::npos);
}

TEST_F(Workers, ThreadThatCannotBeCreated) {
  SetWorkerCreateFails(true);
  EXPECT_EQ(iDoInit(THREAD_WORKER), -1);
  EXPECT_FALSE(gbEmInicializacao.load());
  EXPECT_NE(ReadAll(LogFilePath()).find("iDoInit: Erro ao criar o processo InicThread: "), std::string::npos);

  EXPECT_FALSE(StartTransaction(TransactionHere(Worker::kAutoThread)));
  EXPECT_FALSE(gbEmAutorizacao.load());
  WorkerStartFailed(Worker::kAutoThread);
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
  Transaction validation = TransactionHere(Worker::kValCThread);
  validation.validation.status = [&](const std::string& t) {
    std::lock_guard<std::mutex> l(mu);
    texts.push_back(t);
  };
  validation.validation.enable_ok = [&] { okEnabled = true; };
  validation.validation.ok_text = [&](const std::string& t) { okText = t; };
  std::shared_ptr<RunningTransaction> running = StartTransaction(std::move(validation));
  ASSERT_TRUE(running);
  running->Wait();
  JoinWorkers();
  EXPECT_FALSE(gbEmValidacao.load());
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

  AutoInit(THREAD_WORKER);
  EXPECT_FALSE(gbEmAutoInit.load());
  EXPECT_FALSE(gbSilencioso.load());
  EXPECT_EQ(LastErrorText().substr(0, 24), "Terminal N O Configurado");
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
