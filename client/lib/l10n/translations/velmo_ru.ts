<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="ru" sourcelanguage="en">
<context>
    <name>AppLocalizations</name>
    <message>
        <source>No connection to the server</source>
        <translation>Нет связи с сервером</translation>
    </message>
    <message>
        <source>Choose a location first</source>
        <translation>Сначала выберите локацию</translation>
    </message>
    <message>
        <source>Can&apos;t connect without the system permission</source>
        <translation>Без разрешения системы подключиться нельзя</translation>
    </message>
    <message>
        <source>This device isn&apos;t registered — sign in to your account again</source>
        <translation>Устройство не зарегистрировано — войдите в аккаунт заново</translation>
    </message>
    <message>
        <source>Encryption key not found — sign out and sign in again</source>
        <translation>Ключ шифрования не найден — выйдите из аккаунта и войдите снова</translation>
    </message>
    <message>
        <source>The backup channel isn&apos;t available at this location</source>
        <translation>На этой локации обходной канал недоступен</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect: </source>
        <translation>Не удалось подключиться: </translation>
    </message>
    <message>
        <source>No internet connection</source>
        <translation>Нет интернета</translation>
    </message>
    <message>
        <source>The server is unreachable</source>
        <translation>Сервер недоступен</translation>
    </message>
    <message>
        <source>The server didn&apos;t respond</source>
        <translation>Сервер не ответил</translation>
    </message>
    <message>
        <source>Couldn&apos;t start the connection</source>
        <translation>Не удалось установить соединение</translation>
    </message>
    <message>
        <source>The velmo VPN service isn&apos;t running. Restart the computer or reinstall the app.</source>
        <translation>Служба velmo VPN не запущена. Перезагрузите компьютер или переустановите программу.</translation>
    </message>
    <message>
        <source>This connection method is blocked on your network</source>
        <translation>Этот способ подключения блокируется в вашей сети</translation>
    </message>
    <message>
        <source>Couldn&apos;t connect with any method: your network seems to block VPNs. Try another network (Wi-Fi or mobile data) or write to us.</source>
        <translation>Не удалось подключиться ни одним способом: похоже, ваша сеть блокирует VPN. Попробуйте другую сеть (Wi-Fi или мобильный интернет) или напишите нам.</translation>
    </message>
    <message>
        <source>You were signed out. Enter your access code again — it is in the email from velmo VPN.</source>
        <translation>Вход завершён. Введите код доступа ещё раз — он в письме от velmo VPN.</translation>
    </message>
    <message>
        <source>Not connected</source>
        <translation>Не подключено</translation>
    </message>
    <message>
        <source>Requesting permission…</source>
        <translation>Запрашиваем разрешение…</translation>
    </message>
    <message>
        <source>Connecting…</source>
        <translation>Подключаемся…</translation>
    </message>
    <message>
        <source>Connected</source>
        <translation>Подключено</translation>
    </message>
    <message>
        <source>Connecting another way…</source>
        <translation>Подключаемся другим способом…</translation>
    </message>
    <message>
        <source>Disconnecting…</source>
        <translation>Отключаемся…</translation>
    </message>
    <message>
        <source>Connection error</source>
        <translation>Ошибка подключения</translation>
    </message>
    <message>
        <source>English</source>
        <translation>English</translation>
    </message>
    <message>
        <source>Русский</source>
        <translation>Русский</translation>
    </message>
    <message>
        <source>Українська</source>
        <translation>Українська</translation>
    </message>
    <message>
        <source>B</source>
        <translation>Б</translation>
    </message>
    <message>
        <source>KB</source>
        <translation>КБ</translation>
    </message>
    <message>
        <source>MB</source>
        <translation>МБ</translation>
    </message>
    <message>
        <source>GB</source>
        <translation>ГБ</translation>
    </message>
    <message>
        <source>velmo VPN</source>
        <translation>velmo VPN</translation>
    </message>
    <message>
        <source>Check your internet connection. If another VPN is on, turn it off. Retrying every 5 seconds.</source>
        <translation>Проверьте подключение к интернету. Если включён другой VPN, выключите его. Повторяем каждые 5 секунд.</translation>
    </message>
    <message>
        <source>Retry</source>
        <translation>Повторить</translation>
    </message>
    <message>
        <source>Enter the access code from your email.</source>
        <translation>Введите код доступа из письма.</translation>
    </message>
    <message>
        <source>Access code</source>
        <translation>Код доступа</translation>
    </message>
    <message>
        <source>Sign in</source>
        <translation>Войти</translation>
    </message>
    <message>
        <source>No code yet?</source>
        <translation>Ещё нет кода?</translation>
    </message>
    <message>
        <source>Free: 10 GB a month. Leave your email and we will send you a code.</source>
        <translation>Бесплатно: 10 ГБ в месяц. Оставьте свою почту, и мы пришлём вам код.</translation>
    </message>
    <message>
        <source>Get a code</source>
        <translation>Получить код</translation>
    </message>
    <message>
        <source>Lost your code?</source>
        <translation>Потеряли код?</translation>
    </message>
    <message>
        <source>By continuing, you agree to the </source>
        <translation>Продолжая, вы принимаете </translation>
    </message>
    <message>
        <source>Terms of Use</source>
        <comment>legal line</comment>
        <translation>Условия использования</translation>
    </message>
    <message>
        <source> and the </source>
        <translation> и </translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <comment>legal line</comment>
        <translation>Политику конфиденциальности</translation>
    </message>
    <message>
        <source>.</source>
        <comment>legal line</comment>
        <translation>.</translation>
    </message>
    <message>
        <source>Leave your email and we will send an access code to it. Free: 10 GB a month at full speed. We review requests by hand, usually within a day. If you had a code and lost it, leave your email too and we will send it again.</source>
        <translation>Оставьте свою почту, и мы пришлём на неё код доступа. Бесплатно: 10 ГБ в месяц на полной скорости. Заявки мы проверяем вручную, обычно в течение дня. Если у вас был код и вы его потеряли, тоже оставьте почту — мы пришлём его снова.</translation>
    </message>
    <message>
        <source>Email</source>
        <translation>Электронная почта</translation>
    </message>
    <message>
        <source>Send request</source>
        <translation>Отправить заявку</translation>
    </message>
    <message>
        <source>Request received. Once an administrator approves it, an access code will be sent to your email.</source>
        <translation>Заявка принята. Как только администратор её одобрит, мы пришлём код доступа на вашу почту.</translation>
    </message>
    <message>
        <source>Got it</source>
        <translation>Понятно</translation>
    </message>
    <message>
        <source>There seems to be a typo in the address</source>
        <translation>Похоже, в адресе опечатка</translation>
    </message>
    <message>
        <source>Request under review</source>
        <translation>Заявка на рассмотрении</translation>
    </message>
    <message>
        <source>VPN access is granted by an administrator. As soon as your request is approved, an email will be sent to </source>
        <translation>Доступ к VPN выдаёт администратор. Как только вашу заявку одобрят, мы отправим письмо на </translation>
    </message>
    <message>
        <source>your email</source>
        <translation>вашу почту</translation>
    </message>
    <message>
        <source> — open the app and it will work right away.</source>
        <translation> — откройте приложение, и всё сразу заработает.</translation>
    </message>
    <message>
        <source>Check status</source>
        <translation>Проверить статус</translation>
    </message>
    <message>
        <source>Sign out</source>
        <translation>Выйти</translation>
    </message>
    <message>
        <source>No change yet — requests are usually reviewed within a day</source>
        <translation>Пока без изменений — заявки обычно рассматривают в течение дня</translation>
    </message>
    <message>
        <source>Couldn&apos;t open the link</source>
        <translation>Не удалось открыть ссылку</translation>
    </message>
    <message>
        <source>Couldn&apos;t load locations</source>
        <translation>Не удалось загрузить локации</translation>
    </message>
    <message>
        <source>The network is blocking the connection — trying another way, this takes a couple of seconds</source>
        <translation>Сеть блокирует подключение — пробуем другой способ, это займёт пару секунд</translation>
    </message>
    <message>
        <source>Automatic</source>
        <translation>Автоматически</translation>
    </message>
    <message>
        <source>Choose a location</source>
        <translation>Выберите локацию</translation>
    </message>
    <message>
        <source>Now: </source>
        <translation>Сейчас: </translation>
    </message>
    <message>
        <source>Received</source>
        <translation>Получено</translation>
    </message>
    <message>
        <source>Sent</source>
        <translation>Отправлено</translation>
    </message>
    <message>
        <source> Mbit/s</source>
        <translation> Мбит/с</translation>
    </message>
    <message>
        <source>Traffic this month</source>
        <translation>Трафик в этом месяце</translation>
    </message>
    <message>
        <source> of </source>
        <translation> из </translation>
    </message>
    <message>
        <source>Limit reached: speed reduced to </source>
        <translation>Лимит исчерпан: скорость снижена до </translation>
    </message>
    <message>
        <source>After </source>
        <translation>После </translation>
    </message>
    <message>
        <source>, speed drops to </source>
        <translation> скорость снизится до </translation>
    </message>
    <message>
        <source> until </source>
        <translation> — до </translation>
    </message>
    <message>
        <source>Checking…</source>
        <translation>Проверяем…</translation>
    </message>
    <message>
        <source>Check connection</source>
        <translation>Проверить подключение</translation>
    </message>
    <message>
        <source>The VPN is working</source>
        <translation>VPN работает</translation>
    </message>
    <message>
        <source>response </source>
        <translation>отклик </translation>
    </message>
    <message>
        <source> ms</source>
        <translation> мс</translation>
    </message>
    <message>
        <source>Sites see: </source>
        <translation>Сайты видят: </translation>
    </message>
    <message>
        <source>No data is going through the VPN right now. Disconnect and connect again.</source>
        <translation>Сейчас данные не проходят через VPN. Отключитесь и подключитесь снова.</translation>
    </message>
    <message>
        <source>Your data in velmo VPN</source>
        <translation>Ваши данные в velmo VPN</translation>
    </message>
    <message>
        <source>Before you connect, here is in short what we store and what we never store.</source>
        <translation>Перед подключением коротко о том, что мы храним и чего не храним никогда.</translation>
    </message>
    <message>
        <source>What we store</source>
        <translation>Что мы храним</translation>
    </message>
    <message>
        <source>Your email address — to sign you in and send your access code.</source>
        <translation>Ваш адрес электронной почты — чтобы вы могли войти и получить код доступа.</translation>
    </message>
    <message>
        <source>The name and key of this device — to connect it to the VPN.</source>
        <translation>Название и ключ этого устройства — чтобы подключить его к VPN.</translation>
    </message>
    <message>
        <source>How much traffic the device used per day — volume only. Needed for limits and server load; kept for 13 months.</source>
        <translation>Сколько трафика устройство израсходовало за день — только объём. Нужно для лимитов и распределения нагрузки на серверы; хранится 13 месяцев.</translation>
    </message>
    <message>
        <source>The time and IP address of sign-ins — to protect your account.</source>
        <translation>Время и IP-адрес входов — чтобы защитить ваш аккаунт.</translation>
    </message>
    <message>
        <source>If you send a problem report yourself — the app version, system and connection error log. Kept for 90 days.</source>
        <translation>Если вы сами отправите отчёт о проблеме — версия приложения, система и журнал ошибок подключения. Хранится 90 дней.</translation>
    </message>
    <message>
        <source>What we never store</source>
        <translation>Что мы никогда не храним</translation>
    </message>
    <message>
        <source>Which websites and apps you open, the content of your traffic, DNS queries or VPN connection logs.</source>
        <translation>Какие сайты и приложения вы открываете, содержимое вашего трафика, DNS-запросы и журналы VPN-подключений.</translation>
    </message>
    <message>
        <source>We do not sell your data or share it with third parties, and there are no ads. You can delete your account in Settings.</source>
        <translation>Мы не продаём ваши данные и не передаём их третьим лицам, рекламы нет. Удалить аккаунт можно в настройках.</translation>
    </message>
    <message>
        <source>Privacy Policy</source>
        <translation>Политика конфиденциальности</translation>
    </message>
    <message>
        <source>Got it, continue</source>
        <translation>Понятно, продолжить</translation>
    </message>
    <message>
        <source>Settings</source>
        <translation>Настройки</translation>
    </message>
    <message>
        <source>The fastest server that works on your network</source>
        <translation>Самый быстрый сервер, который работает в вашей сети</translation>
    </message>
    <message>
        <source>Back</source>
        <translation>Назад</translation>
    </message>
    <message>
        <source>Locations</source>
        <translation>Локации</translation>
    </message>
    <message>
        <source>No locations yet. Pull down on the main screen to refresh the list.</source>
        <translation>Локаций пока нет. Потяните вниз на главном экране, чтобы обновить список.</translation>
    </message>
    <message>
        <source>bypasses blocking</source>
        <translation>обходит блокировки</translation>
    </message>
    <message>
        <source>Connect</source>
        <translation>Подключиться</translation>
    </message>
    <message>
        <source>Disconnect</source>
        <translation>Отключиться</translation>
    </message>
    <message>
        <source>this device</source>
        <translation>это устройство</translation>
    </message>
    <message>
        <source>Last connected: </source>
        <translation>Последнее подключение: </translation>
    </message>
    <message>
        <source>Not connected yet</source>
        <translation>Ещё не подключалось</translation>
    </message>
    <message>
        <source>Actions</source>
        <translation>Действия</translation>
    </message>
    <message>
        <source>Rename</source>
        <translation>Переименовать</translation>
    </message>
    <message>
        <source>Remove</source>
        <translation>Удалить</translation>
    </message>
    <message>
        <source>My devices</source>
        <translation>Мои устройства</translation>
    </message>
    <message>
        <source>Couldn&apos;t load devices</source>
        <translation>Не удалось загрузить устройства</translation>
    </message>
    <message>
        <source>Devices: </source>
        <translation>Устройств: </translation>
    </message>
    <message>
        <source>The free plan allows one device: signing in on a new one disconnects the previous one.</source>
        <translation>Бесплатный тариф рассчитан на одно устройство: вход на новом отключает предыдущее.</translation>
    </message>
    <message>
        <source>Name</source>
        <translation>Название</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Отмена</translation>
    </message>
    <message>
        <source>Save</source>
        <translation>Сохранить</translation>
    </message>
    <message>
        <source>Remove “</source>
        <translation>Удалить «</translation>
    </message>
    <message>
        <source>”?</source>
        <translation>»?</translation>
    </message>
    <message>
        <source>The VPN will stop working on it. To connect it again, sign in on it with your access code.</source>
        <translation>На нём перестанет работать VPN. Чтобы снова подключить его, войдите на нём с кодом доступа.</translation>
    </message>
    <message>
        <source>That didn&apos;t work. Check your internet connection and try again.</source>
        <translation>Не получилось. Проверьте подключение к интернету и попробуйте ещё раз.</translation>
    </message>
    <message>
        <source>Advanced</source>
        <translation>Дополнительно</translation>
    </message>
    <message>
        <source>Connection protocol — for experienced users</source>
        <translation>Протокол подключения — для опытных пользователей</translation>
    </message>
    <message>
        <source>Tries each method until one works and remembers it</source>
        <translation>Перебирает способы, пока один не сработает, и запоминает его</translation>
    </message>
    <message>
        <source>WireGuard only</source>
        <translation>Только WireGuard</translation>
    </message>
    <message>
        <source>Maximum speed; with obfuscation where the server supports it</source>
        <translation>Максимальная скорость; с обфускацией, если сервер её поддерживает</translation>
    </message>
    <message>
        <source>Backup channel only</source>
        <translation>Только обходной канал</translation>
    </message>
    <message>
        <source>XRay Reality — when WireGuard is known to be blocked</source>
        <translation>XRay Reality — когда WireGuard точно блокируется</translation>
    </message>
    <message>
        <source>Report a problem</source>
        <translation>Сообщить о проблеме</translation>
    </message>
    <message>
        <source>What happened?</source>
        <translation>Что случилось?</translation>
    </message>
    <message>
        <source>For example: it won&apos;t connect on mobile data, but works on Wi-Fi</source>
        <translation>Например: через мобильный интернет не подключается, а через Wi-Fi работает</translation>
    </message>
    <message>
        <source>Along with your message we&apos;ll send the app version, system, connection method and connection error log. We don&apos;t send which sites you visited.</source>
        <translation>Вместе с сообщением мы отправим версию приложения, систему, способ подключения и журнал ошибок подключения. Какие сайты вы посещали, мы не отправляем.</translation>
    </message>
    <message>
        <source>Send</source>
        <translation>Отправить</translation>
    </message>
    <message>
        <source>Thank you! Your message has been sent.</source>
        <translation>Спасибо! Ваше сообщение отправлено.</translation>
    </message>
    <message>
        <source>Couldn&apos;t send. Check your internet connection or write to </source>
        <translation>Не удалось отправить. Проверьте подключение к интернету или напишите на </translation>
    </message>
    <message>
        <source>Account</source>
        <translation>Аккаунт</translation>
    </message>
    <message>
        <source>Connection</source>
        <translation>Подключение</translation>
    </message>
    <message>
        <source>Help</source>
        <translation>Помощь</translation>
    </message>
    <message>
        <source>Sends us the connection log</source>
        <translation>Отправит нам журнал подключения</translation>
    </message>
    <message>
        <source>Invite a friend</source>
        <translation>Пригласить друга</translation>
    </message>
    <message>
        <source>Send a link to velmo VPN</source>
        <translation>Отправить ссылку на velmo VPN</translation>
    </message>
    <message>
        <source>Support</source>
        <translation>Поддержка</translation>
    </message>
    <message>
        <source>App</source>
        <translation>Приложение</translation>
    </message>
    <message>
        <source>Language</source>
        <translation>Язык</translation>
    </message>
    <message>
        <source>Terms of Use</source>
        <translation>Условия использования</translation>
    </message>
    <message>
        <source>Delete account</source>
        <translation>Удалить аккаунт</translation>
    </message>
    <message>
        <source>Your account, access code and all devices — right away</source>
        <translation>Аккаунт, код доступа и все устройства — сразу</translation>
    </message>
    <message>
        <source>Version</source>
        <translation>Версия</translation>
    </message>
    <message>
        <source>Sign out of account</source>
        <translation>Выйти из аккаунта</translation>
    </message>
    <message>
        <source>System default</source>
        <translation>Как в системе</translation>
    </message>
    <message>
        <source>Delete your account?</source>
        <translation>Удалить аккаунт?</translation>
    </message>
    <message>
        <source>Your account, access code, all your devices and statistics will be deleted. The VPN will stop working on all devices. This cannot be undone.</source>
        <translation>Аккаунт, код доступа, все ваши устройства и статистика будут удалены. VPN перестанет работать на всех устройствах. Это действие нельзя отменить.</translation>
    </message>
    <message>
        <source>Delete forever</source>
        <translation>Удалить навсегда</translation>
    </message>
    <message>
        <source>bypass channel (Reality)</source>
        <translation>обходной канал (Reality)</translation>
    </message>
    <message>
        <source>bypass channel (XHTTP)</source>
        <translation>обходной канал (XHTTP)</translation>
    </message>
    <message>
        <source>I use velmo VPN — a simple, fast VPN. Download it and get access: </source>
        <translation>Я пользуюсь velmo VPN — это простой и быстрый VPN. Скачай его и получи доступ: </translation>
    </message>
    <message>
        <source>Could not delete the account. Check your internet connection and try again.</source>
        <translation>Не удалось удалить аккаунт. Проверьте подключение к интернету и попробуйте ещё раз.</translation>
    </message>
    <message>
        <source>The invitation is copied: paste it into a message to a friend.</source>
        <translation>Приглашение скопировано: вставьте его в сообщение другу.</translation>
    </message>
    <message>
        <source>Couldn&apos;t open the share window.</source>
        <translation>Не удалось открыть окно «Поделиться».</translation>
    </message>
</context>
</TS>
