#pragma once
/*
 * The core library's C interface. Every text is NUL-terminated UTF-8. Texts
 * passed in stay owned by the caller; every text returned is owned by the
 * library and must be handed back to FreeCString exactly once (null is
 * ignored). Every function may be called from several threads at once and
 * never lets an exception or a crash escape: failures come back as results.
 */

#ifdef __cplusplus
extern "C" {
#endif

#define MIRAXO_CORE_API __attribute__((visibility("default")))

MIRAXO_CORE_API char* StartZurazozUror(const char* profileJson);
MIRAXO_CORE_API void StopZurazozUror(void);
MIRAXO_CORE_API char* QueryStatus(void);
MIRAXO_CORE_API void SetDevMode(int on);
MIRAXO_CORE_API char* QueryGuardianStatus(void);
MIRAXO_CORE_API void AcknowledgeGuardianReconnect(void);
MIRAXO_CORE_API char* QueryURLTestHealth(void);
MIRAXO_CORE_API char* ProbeExitIP(void);
MIRAXO_CORE_API char* DiagnoseNetworkRescue(void);
MIRAXO_CORE_API char* RepairNetworkRescue(void);
MIRAXO_CORE_API char* GetConnectionLogs(void);
MIRAXO_CORE_API char* ClearConnectionLogs(void);
MIRAXO_CORE_API char* TunServiceInstall(void);
MIRAXO_CORE_API char* TunServiceStatus(void);
MIRAXO_CORE_API char* QueryEffectiveAPIConfig(void);
MIRAXO_CORE_API char* EncryptAPIEnvelope(const char* requestJson);
MIRAXO_CORE_API char* DecryptAPIEnvelope(const char* envelopeJson);
MIRAXO_CORE_API char* PostEncryptedAPI(const char* requestJson);
MIRAXO_CORE_API char* PostEncryptedAPIWithURL(const char* requestJson);
MIRAXO_CORE_API void FreeCString(char* text);

#ifdef __cplusplus
}
#endif
