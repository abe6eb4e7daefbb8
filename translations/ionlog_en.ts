<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="ru">
<context>
    <name>CoreTexts</name>
    <message>
        <source>Чтение данных - </source>
        <translation>Reading data - </translation>
    </message>
    <message>
        <source>Не могу открыть </source>
        <translation>Cannot open </translation>
    </message>
    <message>
        <source>Температура, канал </source>
        <translation>Temperature, channel </translation>
    </message>
    <message>
        <source>, канал </source>
        <translation>, channel </translation>
    </message>
</context>
<context>
    <name>GridColumns</name>
    <message>
        <source>№ п/п</source>
        <translation>No.</translation>
    </message>
    <message>
        <source>№ Прибора</source>
        <translation>Device No.</translation>
    </message>
    <message>
        <source>№ режима измерения</source>
        <translation>Measuring mode No.</translation>
    </message>
    <message>
        <source>Канал</source>
        <translation>Chan- nel</translation>
    </message>
    <message>
        <source>Ион</source>
        <translation>Ion</translation>
    </message>
    <message>
        <source>Результат измерения</source>
        <translation>Measured value</translation>
    </message>
    <message>
        <source>Размер- ность</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>Темпе- ратура</source>
        <translation>Temper- ature</translation>
    </message>
    <message>
        <source>Время</source>
        <translation>Time</translation>
    </message>
    <message>
        <source>Дата</source>
        <translation>Date</translation>
    </message>
    <message>
        <source>Пояснения</source>
        <translation>Notes</translation>
    </message>
</context>
<context>
    <name>Prompts</name>
    <message>
        <source>Delete record?</source>
        <translation>Delete record?</translation>
    </message>
    <message>
        <source>Open existing file</source>
        <translation>Open existing file</translation>
    </message>
    <message>
        <source>Save file as</source>
        <translation>Save file as</translation>
    </message>
    <message>
        <source>Удалить все %1 записей таблицы %2?</source>
        <translation>Delete all %1 rows of %2?</translation>
    </message>
    <message>
        <source>Да</source>
        <translation>Yes</translation>
    </message>
    <message>
        <source>Нет</source>
        <translation>No</translation>
    </message>
    <message>
        <source>Очистить блокнот прибора?</source>
        <translation>Clear the meter&apos;s notebook?</translation>
    </message>
    <message>
        <source>Прибор не сообщает, сколько записей в блокноте. Сначала считать: весь блокнот будет записан в таблицу, и блокнот очистится, только если сохранены все записи.</source>
        <translation>The meter does not tell how many records its notebook holds. Download first: the whole notebook is stored in the table, and it is cleared only if every record was stored.</translation>
    </message>
    <message>
        <source>Считать, затем очистить</source>
        <translation>Download, then clear</translation>
    </message>
    <message>
        <source>Очистить без чтения</source>
        <translation>Clear anyway</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>%1
Причина:</source>
        <translation>%1
Reason:</translation>
    </message>
</context>
<context>
    <name>ionlog::app::AlarmsDialog</name>
    <message>
        <source>Сигналы</source>
        <translation>Alarms</translation>
    </message>
    <message>
        <source>Размерность</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>Нижний предел</source>
        <translation>Lower limit</translation>
    </message>
    <message>
        <source>Верхний предел</source>
        <translation>Upper limit</translation>
    </message>
    <message>
        <source>выключено</source>
        <translation>off</translation>
    </message>
    <message>
        <source>Нет данных после интервалов опроса:</source>
        <translation>No data after polling intervals:</translation>
    </message>
    <message>
        <source>ОК</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>Пределы по размерностям (пустое поле: без предела):</source>
        <translation>Limits by unit (an empty field: no limit):</translation>
    </message>
    <message>
        <source>Предел &quot;%1&quot; для %2 не является числом.</source>
        <translation>The limit &quot;%1&quot; for %2 is not a number.</translation>
    </message>
    <message>
        <source>Нижний предел для %1 больше верхнего.</source>
        <translation>The lower limit for %1 is above the upper one.</translation>
    </message>
</context>
<context>
    <name>ionlog::app::IdentityDialog</name>
    <message>
        <source>Оператор и проба</source>
        <translation>Operator and sample</translation>
    </message>
    <message>
        <source>пусто: примечание опроса не меняется</source>
        <translation>empty: polled rows keep their note</translation>
    </message>
    <message>
        <source>Оператор:</source>
        <translation>Operator:</translation>
    </message>
    <message>
        <source>Проба:</source>
        <translation>Sample:</translation>
    </message>
    <message>
        <source>ОК</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>Отмена</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>ionlog::app::TMainForm</name>
    <message>
        <source>Дата и время</source>
        <translation>Date and time</translation>
    </message>
    <message>
        <source>Сбор данных</source>
        <translation>Data collection</translation>
    </message>
    <message>
        <source>Пуск</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>Стоп</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>Режим/ Размерность/ Канал</source>
        <translation>Mode/ Unit/ Channel</translation>
    </message>
    <message>
        <source>Порт</source>
        <translation>Port</translation>
    </message>
    <message>
        <source>Блокнот</source>
        <translation>Notebook</translation>
    </message>
    <message>
        <source>Очистить блокнот</source>
        <translation>Clear notebook</translation>
    </message>
    <message>
        <source>Очистить</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>Копировать</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>Сохранить</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>Интервал</source>
        <translation>Interval</translation>
    </message>
    <message>
        <source>Status:</source>
        <translation>Status:</translation>
    </message>
    <message>
        <source>Reading table: %1%</source>
        <translation>Reading table: %1%</translation>
    </message>
    <message>
        <source>&amp;File</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>&amp;New</source>
        <translation>&amp;New</translation>
    </message>
    <message>
        <source>&amp;Open</source>
        <translation>&amp;Open</translation>
    </message>
    <message>
        <source>&amp;Save as ...</source>
        <translation>&amp;Save as ...</translation>
    </message>
    <message>
        <source>&amp;Close</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>&amp;Quit</source>
        <translation>&amp;Quit</translation>
    </message>
    <message>
        <source>&amp;Edit</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>Clear</source>
        <translation>Clear</translation>
    </message>
    <message>
        <source>&amp;Copy</source>
        <translation>&amp;Copy</translation>
    </message>
    <message>
        <source>&amp;Save as ... *.xls</source>
        <translation>&amp;Save as ... *.xls</translation>
    </message>
    <message>
        <source>&amp;Ports...</source>
        <translation>&amp;Ports...</translation>
    </message>
    <message>
        <source>&amp;Refresh</source>
        <translation>&amp;Refresh</translation>
    </message>
    <message>
        <source>&amp;Mode</source>
        <translation>&amp;Mode</translation>
    </message>
    <message>
        <source>&amp;View</source>
        <translation>&amp;View</translation>
    </message>
    <message>
        <source>&amp;Trend</source>
        <translation>&amp;Trend</translation>
    </message>
    <message>
        <source>&amp;Alarms...</source>
        <translation>&amp;Alarms...</translation>
    </message>
    <message>
        <source>Сигнал</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>&amp;Help</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>&amp;User guide</source>
        <translation>&amp;User guide</translation>
    </message>
    <message>
        <source>&amp;About ionlog</source>
        <translation>&amp;About ionlog</translation>
    </message>
    <message>
        <source>&lt;p&gt;Сбор результатов лабораторного иономера по RS-232 в таблицы dBase.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Collects the results of a laboratory ion meter over RS-232 into dBase tables.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;Свободная программа: GNU GPL версии 3 или более поздней (&lt;a href=&quot;https://www.gnu.org/licenses/gpl-3.0.html&quot;&gt;GPL-3.0-or-later&lt;/a&gt;). Её можно изменять и распространять; никаких гарантий.&lt;/p&gt;</source>
        <translation>&lt;p&gt;Free software: GNU GPL version 3 or later (&lt;a href=&quot;https://www.gnu.org/licenses/gpl-3.0.html&quot;&gt;GPL-3.0-or-later&lt;/a&gt;). You may change and share it; there is no warranty.&lt;/p&gt;</translation>
    </message>
    <message>
        <source>&lt;p&gt;Папка данных: %1&lt;br&gt;Файл настроек: %2&lt;/p&gt;</source>
        <translation>&lt;p&gt;Data folder: %1&lt;br&gt;Settings file: %2&lt;/p&gt;</translation>
    </message>
    <message>
        <source>О программе ionlog</source>
        <translation>About ionlog</translation>
    </message>
    <message>
        <source>Руководство пользователя ionlog</source>
        <translation>ionlog user guide</translation>
    </message>
    <message>
        <source>O&amp;perator and sample...</source>
        <translation>O&amp;perator and sample...</translation>
    </message>
    <message>
        <source>Изменение примечания записи %1</source>
        <translation>Editing the note of row %1</translation>
    </message>
    <message>
        <source>Operator: %1</source>
        <translation>Operator: %1</translation>
    </message>
    <message>
        <source>Sample: %1</source>
        <translation>Sample: %1</translation>
    </message>
    <message>
        <source>Без причины изменение не вносится.</source>
        <translation>Without a reason the change is not made.</translation>
    </message>
    <message>
        <source>Сначала укажите оператора (File &gt; Operator and sample).</source>
        <translation>Name the operator first (File &gt; Operator and sample).</translation>
    </message>
    <message>
        <source>Очистка таблицы %1</source>
        <translation>Clearing table %1</translation>
    </message>
    <message>
        <source>Удаление записи %1</source>
        <translation>Deleting row %1</translation>
    </message>
    <message>
        <source>Очистка блокнота прибора</source>
        <translation>Clearing the meter&apos;s notebook</translation>
    </message>
    <message>
        <source>Блокнот не очищен.</source>
        <translation>The notebook was not cleared.</translation>
    </message>
    <message>
        <source>Считано записей: %1; сохранено: %2; уже были в таблице: %3.</source>
        <translation>Records read: %1; stored: %2; already in the table: %3.</translation>
    </message>
    <message>
        <source>Блокнот очищен.</source>
        <translation>The notebook was cleared.</translation>
    </message>
    <message>
        <source>Прибор не подтвердил очистку блокнота.</source>
        <translation>The meter did not confirm clearing its notebook.</translation>
    </message>
    <message>
        <source>Запись не сохранена в таблице: %1</source>
        <translation>A record could not be stored in the table: %1</translation>
    </message>
    <message>
        <source>Чтение остановлено.</source>
        <translation>The download was stopped.</translation>
    </message>
    <message>
        <source>Чтение оборвалось на середине записи.</source>
        <translation>The download broke off in the middle of a record.</translation>
    </message>
    <message>
        <source>Повреждённых записей пропущено: %1.</source>
        <translation>Damaged records skipped: %1.</translation>
    </message>
    <message>
        <source>Прибор не ответил.</source>
        <translation>The meter did not answer.</translation>
    </message>
    <message>
        <source>Notebook: %1 read, %2 stored, %3 present, %4 damaged</source>
        <translation>Notebook: %1 read, %2 stored, %3 present, %4 damaged</translation>
    </message>
    <message>
        <source>E&amp;xport</source>
        <translation>E&amp;xport</translation>
    </message>
    <message>
        <source>CSV as the window&apos;s &amp;language suggests</source>
        <translation>CSV as the window&apos;s &amp;language suggests</translation>
    </message>
    <message>
        <source>CSV with &amp;semicolons and decimal commas</source>
        <translation>CSV with &amp;semicolons and decimal commas</translation>
    </message>
    <message>
        <source>CSV with &amp;commas and decimal points</source>
        <translation>CSV with &amp;commas and decimal points</translation>
    </message>
    <message>
        <source>CSV with a &amp;byte order mark</source>
        <translation>CSV with a &amp;byte order mark</translation>
    </message>
</context>
<context>
    <name>ionlog::app::TModeForm</name>
    <message>
        <source>Режим/ Размерность/ Канал</source>
        <translation>Mode/ Unit/ Channel</translation>
    </message>
    <message>
        <source>Заводской номер прибора</source>
        <translation>Device serial number</translation>
    </message>
    <message>
        <source>Режим</source>
        <translation>Mode</translation>
    </message>
    <message>
        <source>Размерность</source>
        <translation>Unit</translation>
    </message>
    <message>
        <source>Канал</source>
        <translation>Channel</translation>
    </message>
</context>
<context>
    <name>ionlog::app::TrendPane</name>
    <message>
        <source>Сигнал</source>
        <translation>Alarm</translation>
    </message>
    <message>
        <source>Save image...</source>
        <translation>Save image...</translation>
    </message>
    <message>
        <source>Temperature</source>
        <translation>Temperature</translation>
    </message>
    <message>
        <source>Follow newest</source>
        <translation>Follow newest</translation>
    </message>
    <message>
        <source>Save image</source>
        <translation>Save image</translation>
    </message>
    <message>
        <source>Не удалось сохранить рисунок в файл </source>
        <translation>Could not save the image to the file </translation>
    </message>
</context>
<context>
    <name>ionlog::app::WindowHooks</name>
    <message>
        <source>Возможно не все данные считаны!</source>
        <translation>Perhaps not all data have been read!</translation>
    </message>
</context>
</TS>
