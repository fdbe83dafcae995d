// IObject: the root of the engine's interfaces. Only a virtual destructor, so
// that every interface pointer can destroy what it points to.
#pragma once

class IObject {
public:
    virtual ~IObject() = default;
};
