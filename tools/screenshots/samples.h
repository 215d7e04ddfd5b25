// What the pictures of `make screenshots` show on a new terminal, without
// any screen: the tables the request screen lists (convênios of every
// payment type, prescribers and states), and the transaction context put in
// place for one picture and given back after it. The screens' picture code
// uses these instead of writing records or the shared context itself.
#pragma once

#include "base/records.h"

// Prescribers, states and the convênios the request screen lists (one of
// each payment type, Farmácia Popular's and Vodid's tables), each written
// only when the table has none of it.
void SampleRequestTables(unsigned dwThread);

// The transaction context (TransactionContext()) as it was when this was made is
// given back when it goes; Show puts a picture's context in place meanwhile.
class SampleContext {
 public:
  SampleContext();
  ~SampleContext();
  SampleContext(const SampleContext&) = delete;
  SampleContext& operator=(const SampleContext&) = delete;
  void Show(const LotRec& lot);

 private:
  LotRec lot_;
};
