#include "vyrWebSocket_Component.h"

#include <utility>

namespace vyr {

TvyrWSComponent_Base::TvyrWSComponent_Base() : FMainThread(DefaultMainThread()) {}

TvyrWSComponent_Base::~TvyrWSComponent_Base() = default;

void TvyrWSComponent_Base::Notify(TNotifyKind aKind, std::function<void()> aFire) {
  switch (FNotifyEvents.load()) {
    case TwsNotifyEvent::neNoSync: aFire(); return;
    case TwsNotifyEvent::neAsynchronous:
    case TwsNotifyEvent::neSynchronous: {
      const bool async = FNotifyEvents.load() == TwsNotifyEvent::neAsynchronous;
      bool post = true;
      {
        std::scoped_lock lock(FPending[aKind].Lock);
        FPending[aKind].Entries.push_back(std::move(aFire));
        // One posted drain delivers everything pending when it runs: a burst costs one wake-up.
        if (async) post = !std::exchange(FPending[aKind].DrainPosted, true);
      }
      auto drain = [this, aKind, alive = std::weak_ptr<char>(FAlive)] {
        if (!alive.expired()) Drain(aKind);
      };
      if (!async)
        FMainThread->Send(std::move(drain));
      else if (post)
        FMainThread->Post(std::move(drain));
      return;
    }
  }
}

void TvyrWSComponent_Base::Drain(TNotifyKind aKind) {
  if (FDestroying) return;
  TPendingList& list = FPending[aKind];
  std::unique_lock lock(list.Lock);
  list.DrainPosted = false;  // what is added from now on needs a drain of its own
  if (list.Delivering) return;  // the outer drain delivers the new entries after its handler returns
  list.Delivering = true;
  try {
    while (!list.Entries.empty()) {
      // Removed before it runs, so an entry whose handler raises is not delivered twice.
      auto entry = std::move(list.Entries.front());
      list.Entries.pop_front();
      entry();
    }
  } catch (...) {
    list.Delivering = false;  // the rest stays for the next drain of this kind
    throw;
  }
  list.Delivering = false;
}

void TvyrWSComponent_Base::NotifyConnect(const std::shared_ptr<TvyrWSConnection>& aConnection) {
  if (FDestroying || !aConnection) return;
  Notify(nkConnect, [this, aConnection] { FireConnect(*aConnection); });
}

void TvyrWSComponent_Base::NotifyDisconnect(const std::shared_ptr<TvyrWSConnection>& aConnection, int aCode) {
  if (FDestroying || !aConnection) return;
  aConnection->MarkDisconnected();
  Notify(nkDisconnect, [this, aConnection, aCode] {
    FireDisconnect(*aConnection, aCode);
    try {
      ReleaseConnection(aConnection);
    } catch (const std::exception&) {  // releasing is housekeeping; the disconnect was delivered
    }
  });
}

template <class TBuffer>
TBuffer TvyrWSComponent_Base::TSpares::Take(std::vector<TBuffer>& aKind) {
  std::scoped_lock lock(Lock);
  if (aKind.empty()) return {};
  TBuffer buffer = std::move(aKind.back());
  aKind.pop_back();
  return buffer;
}

template <class TBuffer>
void TvyrWSComponent_Base::TSpares::Give(std::vector<TBuffer>& aKind, TBuffer&& aBuffer) {
  if (aBuffer.capacity() > cLargestKept) return;
  aBuffer.clear();
  std::scoped_lock lock(Lock);
  if (aKind.size() < cKept) aKind.push_back(std::move(aBuffer));
}

TvyrWSComponent_Base::TSpares& TvyrWSComponent_Base::Spares() {
  std::call_once(FSparesMade, [this] { FSpares = std::make_unique<TSpares>(); });
  return *FSpares;
}

// Without a main thread in between, a message goes to its handler as it is: no copy.
void TvyrWSComponent_Base::NotifyMessage(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aText) {
  if (FDestroying || !aConnection) return;
  if (FNotifyEvents.load() == TwsNotifyEvent::neNoSync) return FireMessage(*aConnection, aText);
  TSpares& spares = Spares();
  std::string text = spares.Take(spares.Texts);
  text.assign(aText);
  Notify(nkMessage, [this, aConnection, text = std::move(text), &spares]() mutable {
    FireMessage(*aConnection, text);
    spares.Give(spares.Texts, std::move(text));
  });
}

void TvyrWSComponent_Base::NotifyBinary(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData) {
  if (FDestroying || !aConnection) return;
  if (FNotifyEvents.load() == TwsNotifyEvent::neNoSync) return FireBinary(*aConnection, aData);
  TSpares& spares = Spares();
  TvyrBytes data = spares.Take(spares.Binaries);
  data.assign(aData.begin(), aData.end());
  Notify(nkBinary, [this, aConnection, data = std::move(data), &spares]() mutable {
    FireBinary(*aConnection, data);
    spares.Give(spares.Binaries, std::move(data));
  });
}

void TvyrWSComponent_Base::NotifyFragmented(const std::shared_ptr<TvyrWSConnection>& aConnection, const TvyrBytes& aData,
                                            TOpcode aOpCode, bool aContinuation) {
  if (FDestroying || !aConnection) return;
  Notify(nkFragmented, [this, aConnection, aData, aOpCode, aContinuation] {
    FireFragmented(*aConnection, aData, aOpCode, aContinuation);
  });
}

void TvyrWSComponent_Base::NotifyError(const std::shared_ptr<TvyrWSConnection>& aConnection, const std::string& aError) {
  if (FDestroying) return;
  Notify(nkError, [this, aConnection, aError] { FireError(aConnection.get(), aError); });
}

void TvyrWSComponent_Base::NotifyException(const std::shared_ptr<TvyrWSConnection>& aConnection, std::exception_ptr E) {
  if (FDestroying || !E) return;
  Notify(nkException, [this, aConnection, E] {
    try {
      std::rethrow_exception(E);
    } catch (const std::exception& e) {
      FireException(aConnection.get(), e);
    }
  });
}

void TvyrWSComponent_Base::SetQueueMessages(bool aValue) {
  if (FQueueProcessing) return;  // a release is running
  FQueueMessages = aValue;
  if (aValue) return;
  FQueueProcessing = true;
  try {
    // Texts, then binaries, then fragments; each list drained under its lock, in arrival order.
    for (auto* list : {&FHeldTexts, &FHeldBinaries, &FHeldFragments}) {
      for (;;) {
        THeld held;
        {
          std::scoped_lock lock(FHoldLock);
          if (list->empty()) break;
          held = std::move(list->front());
          list->pop_front();
        }
        if (list == &FHeldTexts)
          FireMessage(*held.Connection, held.Text);
        else if (list == &FHeldBinaries)
          FireBinary(*held.Connection, held.Data);
        else
          FireFragmented(*held.Connection, held.Data, held.OpCode, held.Continuation);
      }
    }
  } catch (...) {
    FQueueProcessing = false;
    throw;
  }
  FQueueProcessing = false;
}

void TvyrWSComponent_Base::QueueClear() {
  std::scoped_lock lock(FHoldLock);
  FHeldTexts.clear();
  FHeldBinaries.clear();
  FHeldFragments.clear();
}

void TvyrWSComponent_Base::FireConnect(TvyrWSConnection& aConnection) {
  if (OnConnect) OnConnect(aConnection);
}

void TvyrWSComponent_Base::FireDisconnect(TvyrWSConnection& aConnection, int aCode) {
  if (OnDisconnect) OnDisconnect(aConnection, aCode);
}

void TvyrWSComponent_Base::FireMessage(TvyrWSConnection& aConnection, const std::string& aText) {
  if (!OnMessage) return;
  if (FQueueMessages) {
    std::scoped_lock lock(FHoldLock);
    FHeldTexts.push_back({aConnection.shared_from_this(), aText, {}, TOpcode::opText, false});
    return;
  }
  OnMessage(aConnection, aText);
}

void TvyrWSComponent_Base::FireBinary(TvyrWSConnection& aConnection, const TvyrBytes& aData) {
  if (!OnBinary) return;
  if (FQueueMessages) {
    std::scoped_lock lock(FHoldLock);
    FHeldBinaries.push_back({aConnection.shared_from_this(), {}, aData, TOpcode::opBinary, false});
    return;
  }
  OnBinary(aConnection, aData);
}

void TvyrWSComponent_Base::FireFragmented(TvyrWSConnection& aConnection, const TvyrBytes& aData, TOpcode aOpCode,
                                          bool aContinuation) {
  if (!OnFragmented) return;
  if (FQueueMessages) {
    std::scoped_lock lock(FHoldLock);
    FHeldFragments.push_back({aConnection.shared_from_this(), {}, aData, aOpCode, aContinuation});
    return;
  }
  OnFragmented(aConnection, aData, aOpCode, aContinuation);
}

void TvyrWSComponent_Base::FireError(TvyrWSConnection* aConnection, const std::string& aError) {
  if (OnError) OnError(aConnection, aError);
}

void TvyrWSComponent_Base::FireException(TvyrWSConnection* aConnection, const std::exception& E) {
  if (OnException) OnException(aConnection, E);
}

}  // namespace vyr
