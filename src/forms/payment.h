// The payment types the request and sale screens offer as buttons, and
// which of them a screen offers from the pharmacy's permissions.
#pragma once

// The payment-type buttons.
enum class PaymentType { kNone, kConvenio, kPbm, kVodid };

// The payment-type buttons a screen offers, from the pharmacy's permissions
// (FARM_FLAGS at FLAG_CONVENIO: convênio-class requests, at FLAG_VODID:
// Vodid Idoze Zovevadido; "0" refuses), and what is in effect when it opens.
struct PaymentOffer {
  bool convenio = true;  // shown and enabled
  bool pbm = true;
  bool vodid = true;
  // The request screen: "PBM" is checked in advance and takes effect once
  // the focus leaves the group.
  bool pbmPreselected = false;
  // No button is shown: PBM is chosen as the screen opens.
  bool pbmAtOnce = false;
  // The button the focus starts on (kNone: the first one offered).
  PaymentType focus = PaymentType::kNone;
};
