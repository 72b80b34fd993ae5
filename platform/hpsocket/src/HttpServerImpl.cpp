#include "HPSocket.h"

// Filled in by the HTTP layer work.
IHttpServer* HP_Create_HttpServer(CHttpServerListener*) { return nullptr; }
void HP_Destroy_HttpServer(IHttpServer* server) { delete server; }
IHttpSyncClient* HP_Create_HttpSyncClient(void*) { return nullptr; }
void HP_Destroy_HttpSyncClient(IHttpSyncClient* client) { delete client; }
