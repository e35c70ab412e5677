"""The CQGCEL 4.0 type library: identity and named constants.

The connection states carry CQGCEL's own numbers; every other enumeration
gets numbers of its own range, so that a constant read from the wrong
enumeration never compares equal by accident.
"""

GUID = "{51F35562-AEB4-4AB3-99E8-AC9666344B64}"
LCID = 0
MAJOR = 4
MINOR = 0


def _enum(base, *names):
    return {name: base + i for i, name in enumerate(names)}


CONSTANTS = {}
CONSTANTS.update(_enum(0, "csConnectionUp", "csConnectionDelayed", "csConnectionDown",
                       "csConnectionTrouble", "csConnectionNotLoggedOn"))
CONSTANTS.update(_enum(100, "qtAsk", "qtBid", "qtCohUndAsk", "qtCohUndBid", "qtDayHigh",
                       "qtDayLow", "qtDayOpen", "qtImpliedAsk", "qtImpliedBid",
                       "qtIndicativeOpen", "qtMarker", "qtOutrightAsk", "qtOutrightBid",
                       "qtSettlement", "qtTodayMarker", "qtTrade", "qtYesterdaySettlement"))
CONSTANTS.update(_enum(200, "tptAsk", "tptBid", "tptSettlement", "tptTrade"))
CONSTANTS.update(_enum(300, "osActiveAt", "osContingent", "osInCancel", "osInClient",
                       "osInModify", "osInTransit", "osNotSent", "osParked", "osInOrderBook",
                       "osFilled", "osBusted", "osCanceled", "osRejectFCM", "osRejectGW",
                       "osDisconnected", "osExpired", "osInTransitTimeout"))
CONSTANTS.update(_enum(400, "osdUndefined", "osdBuy", "osdSell"))
CONSTANTS.update(_enum(500, "otLimit", "otMarket", "otStop", "otStopLimit"))
CONSTANTS.update(_enum(600, "dsNone", "dsQuotes", "dsQuotesAndBBA", "dsQuotesAndDOM"))
CONSTANTS.update(_enum(700, "trtCurrentNotify", "trtSinceTimeNotify"))
CONSTANTS.update(_enum(800, "tfAll", "tfTrades"))
CONSTANTS.update(_enum(900, "hpDaily", "hpWeekly", "hpMonthly"))
CONSTANTS.update(_enum(1000, "pfds1Min", "pfds5Min"))
CONSTANTS.update(_enum(1100, "dbcLastQuoteOrSettlement", "dbcLastQuote"))
CONSTANTS.update(_enum(1200, "tbrContractVolume", "tbrCommodityVolume", "tbrTickVolume"))
CONSTANTS.update(_enum(1300, "aslNone", "aslAccountUpdatesAndOrders"))
CONSTANTS.update(_enum(1400, "pslNoPositions", "pslSnapshotAndUpdates"))
CONSTANTS.update(_enum(1500, "actAccountsReloaded", "actPositionAdded", "actPositionChanged",
                       "actAccountChanged"))
CONSTANTS.update(_enum(1600, "ctAdded", "ctChanged", "ctRemoved"))
CONSTANTS.update(_enum(1700, "fsNormal", "fsCanceled", "fsBusted"))
CONSTANTS.update(_enum(1800, "opGWStatus", "opGUID", "opEventServerTimestamp",
                       "opAverageFillPrice", "opFilledQuantity"))
CONSTANTS.update(_enum(1900, "tzCentral", "tzChina", "tzEastern", "tzGreenwich",
                       "tzPacific", "tzMountain", "tzJapan"))
