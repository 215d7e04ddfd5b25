/*
 * Implements the single-instance channel. The first terminal listens on a local socket named from
 * a CRC-64 of the working directory. A second start connects, sends "show\n" and waits for "ok\n".
 * The server answers that exact line and emits showRequested. It disconnects the peer once data
 * arrives, and peers delete themselves on disconnect.
 */
#include "screens/instance.h"

#include <QLocalServer>
#include <QLocalSocket>

#include "base/crc64.h"
#include "base/textformat.h"

namespace {

constexpr char kShow[] = "show\n";

// In the abstract namespace: no file to leave behind, and short whatever the
// length of the directory's path.
QString ChannelName(const std::string& workdir) {
  const unsigned long long crc = Crc64(workdir.data(), workdir.size());
  // Sixteen zero-padded hex digits, so every name has the same length.
  return QString::fromStdString(Fmt("zolt-pdv-%016llx", crc));
}

}  // namespace

InstanceChannel::InstanceChannel(QObject* parent) : QObject(parent), server_(new QLocalServer(this)) {
  server_->setSocketOptions(QLocalServer::AbstractNamespaceOption);
  connect(server_, &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
        // Only the one request is understood; anything else is dropped.
        if (peer->canReadLine() && peer->readLine(64) == kShow) {
          peer->write("ok\n");
          peer->flush();
          emit showRequested();
        }
        peer->disconnectFromServer();
      });
    }
  });
}

bool InstanceChannel::Listen(const std::string& workdir) { return server_->listen(ChannelName(workdir)); }

bool InstanceChannel::AskToShow(const std::string& workdir, int timeout_ms) {
  QLocalSocket socket;
  socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
  socket.connectToServer(ChannelName(workdir));
  // Each of the three waits gets the full timeout, so a silent peer can hold the caller up to
  // three times timeout_ms.
  if (!socket.waitForConnected(timeout_ms)) return false;
  socket.write(kShow);
  if (!socket.waitForBytesWritten(timeout_ms)) return false;
  return socket.waitForReadyRead(timeout_ms) && socket.readLine(64) == "ok\n";
}
