// CELSinkBase: one do-nothing callback for each CQGCEL event.
#include "pyglue/pyglue.hpp"

#include <deque>
#include <vector>

#include "ComHarbor.hpp"

namespace comharbor {
namespace {

struct Callback {
    const char *name;
    std::initializer_list<pyglue::Param> params;  // after self
};

// In CQGCEL's order of definition; spellings are CQGCEL's own.
const Callback kCallbacks[] = {
    {"OnLineTimeChanged", {"newLineTime"}},
    {"OnGWConnectionStatusChanged", {"newStatus"}},
    {"OnDataConnectionStatusChanged", {"newStatus"}},
    {"OnInstrumentSubscribed", {"symbol", "cqgInstrument"}},
    {"OnInstrumentChanged", {"cqgInstrument", "cqgQuotes", "cqgInstrumentProperties"}},
    {"OnInstrumentDOMChanged", {"cqgInstrument", "prevAsks", "prevBids"}},
    {"OnAccountChanged", {"changeType", "cqgAccount", "cqgPosition"}},
    {"OnIsReady", {"readyStatus"}},
    {"OnIdle", {}},
    {"OnDataError", {"cqgError", "errorDescription"}},
    {"OnCELStarted", {}},
    {"OnIncorrectSymbol", {"symbol"}},
    {"OnCommodityInstrumentsResolved", {"commodityName", "instrumentTypes", "cqgCommodityInstruments"}},
    {"OnGWEnvironmentChanged", {"eventCode", "accountId", "phase"}},
    {"OnCurrencyRatesChanged", {"cqgCurrencyRates"}},
    {"OnQueryProgress", {"cqgOrdersQuery", "cqgError"}},
    {"OnOrderChanged", {"changeType", "cqgOrder", "oldProperties", "cqgFill", "cqgError"}},
    {"OnDataSourcesResolved", {"cqgDataSources", "cqgError"}},
    {"OnDataSourceSymbolsResolved", {"dataSourceAbbreviation", "cqgDataSourceSymbols", "cqgError"}},
    {"OnCustomSessionsResolved", {"cqgSessionsCollection", "cqgError"}},
    {"OnTradableCommoditiesResolved", {"gwAccountId", "cqgCommodities", "cqgError"}},
    {"OnTicksResolved", {"cqgTicks", "cqgError"}},
    {"OnTicksAdded", {"cqgTicks", "added_ticks_count"}},
    {"OnTicksRemoved", {"cqgTicks", "removedTickIndex"}},
    {"OnTimedBarsResolved", {"cqgTimedBars", "cqgError"}},
    {"OnTimedBarsAdded", {"cqgTimedBars"}},
    {"OnTimedBarsUpdated", {"cqgTimedBars", "index"}},
    {"OnConstantVolumeBarsResolved", {"cqgConstantVolumeBars", "cqgError"}},
    {"OnConstantVolumeBarsAdded", {"cqgConstantVolumeBars"}},
    {"OnConstantVolumeBarsUpdated", {"cqgConstantVolumeBars", "index"}},
    {"OnPointAndFigureBarsResolved", {"cqgPointAndFigureBars", "cqgError"}},
    {"OnPointAndFigureBarsAdded", {"cqgPointAndFigureBars"}},
    {"OnPointAndFigureBarsUpdated", {"cqgPointAndFigureBars", "index"}},
    {"OnYieldsResolved", {"cqgYields", "cqgError"}},
    {"OnYieldsAdded", {"cqgYields"}},
    {"OnYieldsUpdated", {"cqgYields", "index"}},
    {"OnTFlowBarsResolved", {"cqgTFlowBars", "cqgError"}},
    {"OnTFlowBarsAdded", {"cqgTFlowBars"}},
    {"OnTFlowBarsUpdated", {"cqgTFlowBars", "index"}},
    {"OnCustomStudyDefinitionsResolved", {"cqgCustomStudyDefinitions", "cqgError"}},
    {"OnTradingSystemDefinitionsResolved", {"cqgCustomStudyDefinitions", "cqgError"}},
    {"OnConditionDefinitionsResolved", {"cqgConditionDefinitions", "cqgError"}},
    {"OnQFormulaDefinitionsResolved", {"cqgQFormulaDefinitions", "cqgError"}},
    {"OnCustomStudyResolved", {"cqgCustomStudy", "cqgError"}},
    {"OnCustomStudyAdded", {"cqgCustomStudy"}},
    {"OnCustomStudyUpdated", {"cqgCustomStudy", "index"}},
    {"OnConditionResolved", {"cqgCondition", "cqgError"}},
    {"OnConditionAdded", {"cqgCondition"}},
    {"OnConditionUpdated", {"cqgCondition", "index"}},
    {"OnTradingSystemResolved", {"cqgTradingSystem", "cqgError"}},
    {"OnTradingSystemAddNotification", {"cqgTradingSystem", "cqgTradingSystemAddInfo"}},
    {"OnTradingSystemUpdateNotification", {"cqgTradingSystem", "cqgTradingSystemUpdateInfo"}},
    {"OnExpressionResolved", {"cqgExpression", "cqgError"}},
    {"OnExpressionAdded", {"cqgExpression"}},
    {"OnExpressionUpdated", {"cqgExpression", "index"}},
    {"OnAlgorithmicOrderRegistrationComplete", {"guid", "cqgError"}},
    {"OnAlgorithmicOrderPlaced", {"guid", "mainParams", "customProps"}},
    {"OnTimedBarsInserted", {"cqgTimedBars", "index"}},
    {"OnTimedBarsRemoved", {"cqgTimedBars", "index"}},
    {"OnTonstantVolumeBarsInserted", {"cqgConstantVolumeBars", "index"}},
    {"OnTonstantVolumeBarsRemoved", {"cqgConstantVolumeBars", "index"}},
    {"OnPointAndFigureBarsInserted", {"cqgPointAndFigureBars", "index"}},
    {"OnPointAndFigureBarsRemoved", {"cqgPointAndFigureBars", "index"}},
    {"OnYieldsInserted", {"cqgYields", "index"}},
    {"OnYieldsRemoved", {"cqgYields", "index"}},
    {"OnTFlowBarsInserted", {"cqgTFlowBars", "index"}},
    {"OnTFlowBarsRemoved", {"cqgTFlowBars", "index"}},
    {"OnExpressionInserted", {"cqgExpression", "index"}},
    {"OnExpressionRemoved", {"cqgExpression", "index"}},
    {"OnTonditionInserted", {"cqgCondition", "index"}},
    {"OnTonditionRemoved", {"cqgCondition", "index"}},
    {"OnTustomStudyInserted", {"cqgCustomStudy", "index"}},
    {"OnTustomStudyRemoved", {"cqgCustomStudy", "index"}},
    {"OnICConnectionStatusChanged", {"newStatus"}},
    {"OnAllOrdersCanceled", {"orderSide", "gwAccountIds", "instrumentNames"}},
    {"OnInstrumentsGroupResolved", {"cqgInstrumentsGroup", "cqgError"}},
    {"OnInstrumentsGroupChanged", {"changeType", "cqgInstrumentsGroup", "instrumentsNames"}},
    {"OnBarsTimestampsResolved", {"cqgBarsTimestamps", "cqgError"}},
    {"OnStrategyDefinitionProgress", {"cqgDefinition", "cqgError"}},
    {"OnTradingSystemInsertNotification", {"cqgTradingSystem", "cqgTradingSystemInsertInfo"}},
    {"OnTradingSystemRemoveNotification", {"cqgTradingSystem", "cqgTradingSystemRemoveInfo"}},
    {"OnTradingSystemTradeRelationAddNotification", {"cqgTradingSystem", "cqgTradingSystemRelationAddInfo"}},
    {"OnTradableExchangesResolved", {"gwAccountId", "cqgExchanges", "cqgError"}},
    {"OnHistoricalSessionsResolved", {"cqgHistoricalSessions", "cqgHistoricalSessionsRequest", "cqgError"}},
    {"OnSummariesStatementResolved", {"cqgSummariesStatement", "cqgError"}},
    {"OnPositionsStatementResolved", {"cqgPositionsStatement", "cqgError"}},
    {"OnManualFillUpdateResolved", {"cqgManualFillRequest", "cqgError"}},
    {"OnManualFillsResolved", {"cqgManualFills", "cqgError"}},
    {"OnManualFillChanged", {"cqgManualFill", "modifyType"}},
    {"OnAuthenticationStatusChanged", {"newStatus", "cqgError"}},
    {"OnPasswordChanged", {"requestStatus", "cqgError"}},
    {"OnAdvancedStudyDefinitionsResolved", {"cqgAdvancedStudyDefinitions", "cqgError"}},
    {"OnAdvancedStudyResolved", {"cqgAdvancedStudy", "cqgError"}},
    {"OnAdvancedStudyAdded", {"cqgAdvancedStudy"}},
    {"OnAdvancedStudyUpdated", {"cqgAdvancedStudy", "index"}},
    {"OnAdvancedStudyInserted", {"cqgAdvancedStudy", "index"}},
    {"OnAdvancedStudyRemoved", {"cqgAdvancedStudy", "index"}},
    {"OnSubMinuteBarsResolved", {"cqgSubminuteBars", "cqgError"}},
    {"OnSubMinuteBarsAdded", {"cqgSubminuteBars"}},
    {"OnSubMinuteBarsUpdated", {"cqgSubminuteBars", "index"}},
    {"OnSubMinuteBarsInserted", {"cqgSubminuteBars", "index"}},
    {"OnSubMinuteBarsRemoved", {"cqgSubminuteBars", "index"}},
    {"OnInstrumentResolved", {"symbol", "cqgInstrument", "cqgError"}},
    {"OnStrategyQuoteRequestResolved", {"cqgRFQ", "isProcessed", "cqgError"}},
};

static_assert(sizeof(kCallbacks) / sizeof(kCallbacks[0]) == 104, "CQGCEL has 104 events");

py::object ignore_event(pyglue::Args) { return py::none(); }

// "CELSinkBase.OnTicksAdded(self, cqgTicks, added_ticks_count)"
std::string signature(const Callback &cb) {
    std::string doc = std::string("CELSinkBase.") + cb.name + "(self";
    for (const pyglue::Param &p : cb.params) doc += std::string(", ") + p.name;
    return doc + ")";
}

}  // namespace

void build_sink_base(pyglue::ModuleBody &body) {
    // The functions live as long as the process, like the class.
    static std::deque<pyglue::Function> callbacks;
    pyglue::ClassBuilder cls(body.module(), "CELSinkBase");
    for (const Callback &cb : kCallbacks) {
        std::vector<pyglue::Param> params{"self"};
        params.insert(params.end(), cb.params.begin(), cb.params.end());
        cls.method(callbacks.emplace_back(cb.name, signature(cb), params, ignore_event));
    }
    cls.build();
}

}  // namespace comharbor
