#ifndef ROOTSINGLETON_H
#define ROOTSINGLETON_H

// Remembers the first root object of the process.
//
// The derived class records itself from its own constructor and forgets
// itself in its destructor: only there is the object of type T, and turning
// a RootSingleton that is still, or again, only a base into a T* is
// undefined behaviour.
template <class T>
class RootSingleton
{
public:
    RootSingleton() = default;
    virtual ~RootSingleton() = default;

    // FROZEN: the frame's interface names this member, underscore included.
    static T* _instance;

protected:
    static void recordInstance(T* object)
    {
        if (!_instance)
            _instance = object;
    }
    static void forgetInstance(T* object)
    {
        // A dangling pointer would outlive the root otherwise.
        if (_instance == object)
            _instance = nullptr;
    }

private:
    RootSingleton(const RootSingleton&) = delete;
    RootSingleton& operator=(const RootSingleton&) = delete;
};

template <class T>
T* RootSingleton<T>::_instance = nullptr;

#endif
