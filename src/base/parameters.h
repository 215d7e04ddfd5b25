// The images of the parameter records PFIX, INIT and OPER, one owner each.
// Every thread reads them as a copy (Pfix(), Init(), Oper()); they are
// changed in place only under their lock, through the store layer's writers
// (store/params.h: EditPfix and the others, WritePfix and the others,
// NewNsu), so that a reader never sees half a change and two writers never
// lose each other's.
#pragma once

#include <mutex>

#include "base/records.h"

template <typename Record>
class ParameterImage {
 public:
  // Holds the image's lock while it lives: the record can be changed
  // through it. A thread that holds one may read the image too.
  class Edit {
   public:
    explicit Edit(ParameterImage& image) : lock_(image.mu_), record_(image.record_) {}
    Record* operator->() { return &record_; }
    Record& operator*() { return record_; }
    // Lets the image go before the end of the scope.
    void Release() { lock_.unlock(); }

   private:
    std::unique_lock<std::recursive_mutex> lock_;
    Record& record_;
  };

  Record Get() const {
    std::lock_guard<std::recursive_mutex> lock(mu_);
    return record_;
  }
  Edit Lock() { return Edit(*this); }

 private:
  mutable std::recursive_mutex mu_;
  Record record_{};
};

ParameterImage<PfixRec>& PfixImage();
ParameterImage<InitRec>& InitImage();
ParameterImage<OperRec>& OperImage();

// Copies of the images, const: a field of one cannot be written by mistake
// in place of the image.
inline const PfixRec Pfix() { return PfixImage().Get(); }
inline const InitRec Init() { return InitImage().Get(); }
inline const OperRec Oper() { return OperImage().Get(); }

// The primary link is a direct one (TCP, SiTef, CSI, Scope): it connects for
// each exchange and is neither dialled ahead nor disconnected by hand.
inline bool IsDirectLink() {
  const char link = Init().COM_TIPOCON1;
  return link == LINK_TYPE_TCP || link == LINK_TYPE_SITEF || link == LINK_TYPE_CSI || link == LINK_TYPE_SCOPE;
}

// The primary link is direct TCP: the connection is closed after each
// transaction.
inline bool IsTcpLink() { return Init().COM_TIPOCON1 == LINK_TYPE_TCP; }

// The terminal is driven by the checkout software: no message boxes, no
// reminders, the close box hides the window.
inline bool InPdvMode() { return Pfix().PFIX_OPMODE == OPMODE_PDV; }

// The terminal's operation mode takes commands from the checkout software's
// files (PDV and slave counter).
inline bool TakesCommandFiles() { return TakesCommandFiles(Pfix().PFIX_OPMODE); }
