#pragma once

#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <typeindex>
#include <utility>

namespace vellora {

// The application's service registry: lazy single instances and new instances per
// request, found by type and an optional instance name. Registering runs no factory.
class ServiceLocator final
{
public:
    template<typename T> using Factory = std::function<std::shared_ptr<T>()>;

    template<typename T>
    void registerLazySingleton(Factory<T> factory, const QString &instanceName = {})
    {
        m_entries[key<T>(instanceName)]
            = Entry { true, [f = std::move(factory)] { return std::shared_ptr<void>(f()); }, {} };
    }

    template<typename T> void registerFactory(Factory<T> factory, const QString &instanceName = {})
    {
        m_entries[key<T>(instanceName)]
            = Entry { false, [f = std::move(factory)] { return std::shared_ptr<void>(f()); }, {} };
    }

    template<typename T> std::shared_ptr<T> get(const QString &instanceName = {})
    {
        const auto found = m_entries.find(key<T>(instanceName));
        if (found == m_entries.end())
            throw std::logic_error("No service registered for " + std::string(typeid(T).name())
                + " " + instanceName.toStdString());
        Entry &entry = found->second;
        if (!entry.single)
            return std::static_pointer_cast<T>(entry.factory());
        if (!entry.instance)
            entry.instance = entry.factory();
        return std::static_pointer_cast<T>(entry.instance);
    }

    template<typename T> bool isRegistered(const QString &instanceName = {}) const
    {
        return m_entries.contains(key<T>(instanceName));
    }

    // Drops every entry and instance; used when a test wires its own services.
    void reset() { m_entries.clear(); }

private:
    struct Entry
    {
        bool single = false;
        std::function<std::shared_ptr<void>()> factory;
        std::shared_ptr<void> instance;
    };

    template<typename T> static std::pair<std::type_index, QString> key(const QString &name)
    {
        return { std::type_index(typeid(T)), name };
    }

    std::map<std::pair<std::type_index, QString>, Entry> m_entries;
};

// The one registry of the run, made at first use.
ServiceLocator &serviceLocator();

} // namespace vellora
