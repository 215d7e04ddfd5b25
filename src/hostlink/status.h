// Connection status values shared by the connection manager, the modem link
// and dial-up networking, and the status of the dial-up connection.
#pragma once

#include <atomic>

constexpr int CONN_CONNECT = 2;            // connected and usable
constexpr int CONN_PROGRESS = 1;           // call in progress
constexpr int CONN_OFF = 0;                // no call / line idle
constexpr int CONN_NODIALTONE = -1;
constexpr int CONN_BUSY = -2;
constexpr int CONN_NOANSWER = -3;
constexpr int CONN_SYNCERROR = -4;         // link handshake failed
constexpr int CONN_PROFILE_ERROR = -9906;  // packet-network profile not confirmed

// Status of the dial-up network connection (1 in progress, 2 connected,
// 0 down); written by the dial-up layer, read by the connection manager.
std::atomic<int>& ConnStatus();
