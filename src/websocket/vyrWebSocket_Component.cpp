#include "vyrWebSocket_Component.h"

namespace vyr {

TvyrWSComponent_Base::TvyrWSComponent_Base() : FMainThread(DefaultMainThread()) {}

TvyrWSComponent_Base::~TvyrWSComponent_Base() = default;

void TvyrWSComponent_Base::Deliver(std::function<void()> aCall) {
  switch (FNotifyEvents.load()) {
    case TwsNotifyEvent::neNoSync: aCall(); return;
    case TwsNotifyEvent::neAsynchronous:
      FMainThread->Post([alive = std::weak_ptr<char>(FAlive), call = std::move(aCall)] {
        if (!alive.expired()) call();
      });
      return;
    case TwsNotifyEvent::neSynchronous:
      FMainThread->Send([alive = std::weak_ptr<char>(FAlive), call = std::move(aCall)] {
        if (!alive.expired()) call();
      });
      return;
  }
}

void TvyrWSComponent_Base::NotifyConnect(const std::shared_ptr<TvyrWSConnection>& aConnection) {
  if (FDestroying || !aConnection) return;
  Deliver([this, aConnection] { FireConnect(*aConnection); });
}

void TvyrWSComponent_Base::NotifyDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode) {
  if (FDestroying || !aConnection) return;
  aConnection->MarkDisconnected();
  Deliver([this, aConnection, aCode] {
    FireDisconnect(*aConnection, aCode);
    ReleaseConnection(aConnection);
  });
}

void TvyrWSComponent_Base::NotifyMessage(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aText) {
  if (FDestroying || !aConnection) return;
  Deliver([this, aConnection, aText] { FireMessage(*aConnection, aText); });
}

void TvyrWSComponent_Base::NotifyBinary(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData) {
  if (FDestroying || !aConnection) return;
  Deliver([this, aConnection, aData] { FireBinary(*aConnection, aData); });
}

void TvyrWSComponent_Base::NotifyFragmented(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData,
                                            TOpcode aOpCode, bool aContinuation) {
  if (FDestroying || !aConnection) return;
  Deliver([this, aConnection, aData, aOpCode, aContinuation] {
    FireFragmented(*aConnection, aData, aOpCode, aContinuation);
  });
}

void TvyrWSComponent_Base::NotifyError(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aError) {
  if (FDestroying) return;
  Deliver([this, aConnection, aError] { FireError(aConnection.get(), aError); });
}

void TvyrWSComponent_Base::NotifyException(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E) {
  if (FDestroying || !E) return;
  Deliver([this, aConnection, E] {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& e) {
      FireException(aConnection.get(), e);
    }
  });
}

void TvyrWSComponent_Base::FireConnect(TvyrWSConnection& aConnection) {
  if (OnConnect) OnConnect(aConnection);
}

void TvyrWSComponent_Base::FireDisconnect(TvyrWSConnection& aConnection, int aCode) {
  if (OnDisconnect) OnDisconnect(aConnection, aCode);
}

void TvyrWSComponent_Base::FireMessage(TvyrWSConnection& aConnection, const std::string& aText) {
  if (OnMessage) OnMessage(aConnection, aText);
}

void TvyrWSComponent_Base::FireBinary(TvyrWSConnection& aConnection, const TvyrBytes& aData) {
  if (OnBinary) OnBinary(aConnection, aData);
}

void TvyrWSComponent_Base::FireFragmented(TvyrWSConnection& aConnection, const TvyrBytes& aData, TOpcode aOpCode,
                                          bool aContinuation) {
  if (OnFragmented) OnFragmented(aConnection, aData, aOpCode, aContinuation);
}

void TvyrWSComponent_Base::FireError(TvyrWSConnection* aConnection, const std::string& aError) {
  if (OnError) OnError(aConnection, aError);
}

void TvyrWSComponent_Base::FireException(TvyrWSConnection* aConnection, const std::exception& E) {
  if (OnException) OnException(aConnection, E);
}

}  // namespace vyr
