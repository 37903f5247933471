#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>

// JSON fixtures written with single quotes, which keeps test sources readable (and free of
// raw string literals, which moc cannot always tokenize): J("{'id':5}") is {"id":5}.
inline QByteArray J(const char* text) {
    return QByteArray(text).replace('\'', '"');
}
inline QJsonObject JObject(const char* text) {
    return QJsonDocument::fromJson(J(text)).object();
}
