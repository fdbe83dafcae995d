#include "Epoll/Thread.h"

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

int CreateThread(pthread_attr_t* __attr, size_t __stacksize, void* (*__start_routine)(void*),
                 void* __arg, pthread_t* __id) {
    pthread_attr_t attrOwn;
    pthread_attr_t* lpAttr = __attr;
    if (lpAttr == nullptr) {
        pthread_attr_init(&attrOwn);
        pthread_attr_setscope(&attrOwn, PTHREAD_SCOPE_SYSTEM);
        pthread_attr_setdetachstate(&attrOwn, PTHREAD_CREATE_DETACHED);
        lpAttr = &attrOwn;
    }
    pthread_attr_setstacksize(lpAttr, __stacksize == 0 ? 0x100000 : __stacksize);
    pthread_t tid;
    int iResult = pthread_create(&tid, lpAttr, __start_routine, __arg);
    // Attributes passed in by the caller are destroyed here too, so they must be initialised again
    // before another use.
    pthread_attr_destroy(lpAttr);
    if (iResult == 0 && __id != nullptr)
        *__id = tid;
    return iResult;
}

uint64_t dns2ip(const char* lpDnsName) {
    if (lpDnsName == nullptr)
        return ~0ULL;
    addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    // Asking for IPv4 only is what makes the cast of ai_addr to sockaddr_in below valid.
    hints.ai_family = AF_INET;
    addrinfo* lpResult = nullptr;
    if (getaddrinfo(lpDnsName, nullptr, &hints, &lpResult) != 0 || lpResult == nullptr) {
        return ~0ULL;
    }
    uint64_t ulAddr = reinterpret_cast<sockaddr_in*>(lpResult->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(lpResult);
    return ulAddr;
}
